// The window host on the simulated layer: creation step by step and its undoing, the rules
// of the views' handlers, pop-up windows, closing, the order things go in, and the frame's
// sizes on monitors of different DPI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "desktop/window_host.hpp"
#include "sim/sim_platform.hpp"
#include "tessora_web.hpp"

namespace tessora::desktop {
namespace {

namespace fs = std::filesystem;
using Journal = std::vector<std::string>;
using sim::NewWindowRecord;
using sim::ViewState;

// The tests drive a real WindowHost over the simulated sim::World. The fixture's create() hands
// the host a load function that opens world_, and open() keeps the host for tests that need
// creation to succeed. run() queues the user's actions in world_ and enters the host's loop, which
// takes one whenever no message is waiting, so the effects of an action are checked in a later one
// or after the loop. Results are read from the world's journal, windows and views. A world may be
// replaced only when the host on it has been reset or its loop has ended, since both release the
// platform.
const std::string kApp = "http://127.0.0.1:4000/0123456789abcdef0123456789abcdef/";
const std::string kTitle = "Tessora V2.0";
const std::string kPopupTitle = "Tessora V2.0 · Viewer";
// The world numbers windows from 1 in the order of creation, so the main window is 1 and the first
// pop-up is 2. A new World starts the count again.
constexpr WindowId kMain = 1, kPopup = 2;

// The sizes are logical and mean the client area without the frame: 1340 by 820 at the start, and
// never less than 760 by 460.
WindowOptions options() { return {"Tessora", kTitle, 1340, 820, 760, 460}; }

// Expected when the environment cannot be started, its completion fails or its wait is cancelled:
// the general sentence, then the cause on the next line. Failures of later steps carry the bare
// cause.
std::string korean_failure(const std::string& cause) { return std::string(kWebKitUnavailable) + "\n" + cause; }

class WindowHostTest : public ::testing::Test {
 protected:
  // Points LOCALAPPDATA at a folder of the test, so that the host's data does not land in the
  // user's own. The folder is cleared but not made; creating a host has to make it.
  void SetUp() override {
    const char* saved = std::getenv("LOCALAPPDATA");
    // Copied at once, because the setenv below may invalidate the string that getenv returned.
    if (saved) saved_ = saved;
    root_ = fs::temp_directory_path() / ("tessora-window-host-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    ::setenv("LOCALAPPDATA", root_.c_str(), 1);
  }
  void TearDown() override {
    // The host goes first, while the variable, the folder and the world it uses are still in
    // place.
    host_.reset();
    // A variable that was not set before is removed again, as an empty value would not be the
    // same.
    if (saved_) {
      ::setenv("LOCALAPPDATA", saved_->c_str(), 1);
    } else {
      ::unsetenv("LOCALAPPDATA");
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Returns the result as it is, so that tests of failing creation can look at the error.
  Result<std::unique_ptr<WindowHost>> create(bool zoom = true, const WindowContent& content = WindowContent::url(kApp)) {
    // The world is opened when the host calls this, not when the lambda is made, so faults set
    // beforehand take effect. An error passes through unchanged. No loaded library stands behind
    // the simulation, so the first field of the LoadedLayer stays empty.
    LayerLoad load = [this]() -> Result<LoadedLayer> {
      auto platform = world_.open();
      if (!platform) return std::move(platform).error();
      return LoadedLayer{std::nullopt, std::move(*platform)};
    };
    return WindowHost::create(load, options(), content, zoom);
  }
  // Creates the host and keeps it; false (with the failure reported) when creation fails.
  bool open(bool zoom = true, const WindowContent& content = WindowContent::url(kApp)) {
    auto host = create(zoom, content);
    if (!host) {
      ADD_FAILURE() << host.error().message();
      return false;
    }
    // Destroys the host of an earlier pass, if there is one.
    host_ = std::move(*host);
    return true;
  }
  // Runs the loop through the user's actions; the last one should close the main window.
  Status run(std::vector<std::function<void()>> actions) {
    // An action is taken only when the queue is empty, so whatever one action sets off has been
    // handled before the next begins.
    for (auto& action : actions) world_.user.push_back(std::move(action));
    return host_->run();
  }
  std::shared_ptr<ViewState> view(WindowId window) { return world_.view_in(window); }

  // Declared before host_, so it is destroyed after it and outlives every call the host makes
  // while shutting down.
  sim::World world_;
  std::unique_ptr<WindowHost> host_;
  fs::path root_;
  // Empty when the variable was not set at all.
  std::optional<std::string> saved_;
};

// --- Creation -----------------------------------------------------------------------------

TEST_F(WindowHostTest, CreationCallsEveryStepInOrderAndShowsTheWindowLast) {
  // Only the settings differ between the cases. With zoom on, the zoom control is left alone and
  // not set to true. A layer without the accelerator-key setting is no error: that one call is
  // missing and the rest go on.
  struct Case {
    const char* name;
    bool zoom;
    bool accelerator_keys;
    Journal settings;
  } cases[] = {
      {"zoom on", true, true,
       {"put_status_bar_enabled 1 false", "put_dev_tools_enabled 1 false",
        "put_browser_accelerator_keys_enabled 1 false", "put_default_context_menus_enabled 1 false"}},
      {"zoom off", false, true,
       {"put_zoom_control_enabled 1 false", "put_status_bar_enabled 1 false", "put_dev_tools_enabled 1 false",
        "put_browser_accelerator_keys_enabled 1 false", "put_default_context_menus_enabled 1 false"}},
      {"no accelerator-key setting", true, false,
       {"put_status_bar_enabled 1 false", "put_dev_tools_enabled 1 false",
        "put_default_context_menus_enabled 1 false"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_ = sim::World();
    world_.offers_accelerator_keys = c.accelerator_keys;
    ASSERT_TRUE(open(c.zoom));
    // 1340 by 820 plus the frame (8 at the sides and bottom, 31 on top), centred in 1920 by 1040.
    Journal expected = {"load",
                        "create_environment",
                        "environment ready",
                        "create_window Tessora V2.0 0,0 100x100",
                        "set_window_proc 1",
                        "set_icon 1 small 16",
                        "set_icon 1 big 32",
                        "set_window_pos 1 282,90 1356x859",
                        "create_controller 1",
                        "controller ready 1",
                        "core_webview 1",
                        "settings 1"};
    expected.insert(expected.end(), c.settings.begin(), c.settings.end());
    // The handlers are in place before navigate, so the first navigation already passes through
    // them. The window is shown last, and a failure before that never puts a half-built window on
    // the screen.
    expected.insert(expected.end(), {"add_navigation_starting 1", "add_new_window_requested 1",
                                     "add_window_close_requested 1", "navigate 1 " + kApp, "show_window 1"});
    // The position follows from the outer size: left is (1920 - 1356) / 2 = 282, and top is (1040
    // - 859) / 2 = 90 with the half pixel dropped. Comparing the whole journal also rules out
    // extra calls.
    EXPECT_EQ(world_.journal, expected);
    // The simulated native handle is 0x1000 plus the window's number. main_window_handle is a free
    // function, so its value must follow the life of the host.
    EXPECT_EQ(main_window_handle(), 0x1000u + kMain);
    EXPECT_TRUE(world_.windows[kMain].visible);
    EXPECT_EQ(view(kMain)->bounds, (Rect{0, 0, 1340, 820}));
    EXPECT_TRUE(fs::is_directory(root_ / "Qenvari" / "WebView2" / "Tessora"));
    // This host was never run, so it has to release its platform here before the next pass
    // replaces the world.
    host_.reset();
    EXPECT_EQ(main_window_handle(), 0u);
  }
}

TEST_F(WindowHostTest, AFailedStepUndoesTheEarlierOnesInReverse) {
  // The undoing once the window exists but no controller does. The procedure is cleared first, so
  // events that destroying the window might raise no longer reach the host.
  const Journal after_window = {"clear_window_proc 1", "destroy_window 1", "release environment", "release platform"};
  // The undoing once the view has been fetched as well. The view is released before its
  // controller, and the controller is closed and released while its window still exists.
  const Journal after_view = {"release view 1",       "clear_window_proc 1", "close controller 1", "release controller 1",
                              "destroy_window 1",     "release environment", "release platform"};
  // Puts the entry of the failing call in front of the undoing that must follow it. For
  // core_webview it is used twice: the controller exists there but has no view yet, so it is
  // released without a close.
  auto then = [](const std::string& first, const Journal& rest) {
    Journal all = {first};
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  // Each fault names one call. The names ending in _completion and _none let the call start and
  // fail its later result, so their journals begin at the ready entry. Zoom is off for
  // put_zoom_control_enabled, as that call is not made otherwise. A failed load has nothing to
  // undo.
  struct Case {
    const char* fault;
    bool zoom;
    std::string message;
    Journal tail;  // the journal from the failing call on
  } cases[] = {
      {"load", true, "injected failure: load", {"load"}},
      {"create_environment", true, korean_failure("injected failure: create_environment"),
       {"create_environment", "release platform"}},
      {"environment_completion", true, korean_failure("injected failure: environment_completion"),
       {"environment ready", "release platform"}},
      {"environment_none", true, "WebView2 environment is unavailable", {"environment ready", "release platform"}},
      {"create_window", true, "injected failure: create_window",
       {"create_window Tessora V2.0 0,0 100x100", "release environment", "release platform"}},
      {"create_controller", true, "injected failure: create_controller", then("create_controller 1", after_window)},
      {"controller_completion", true, "injected failure: controller_completion", then("controller ready 1", after_window)},
      {"controller_none", true, "WebView2 controller is unavailable", then("controller ready 1", after_window)},
      {"core_webview", true, "injected failure: core_webview",
       then("core_webview 1", then("release controller 1", after_window))},
      {"settings", true, "injected failure: settings", then("settings 1", after_view)},
      {"put_zoom_control_enabled", false, "injected failure: put_zoom_control_enabled",
       then("put_zoom_control_enabled 1 false", after_view)},
      {"put_status_bar_enabled", true, "injected failure: put_status_bar_enabled",
       then("put_status_bar_enabled 1 false", after_view)},
      {"put_dev_tools_enabled", true, "injected failure: put_dev_tools_enabled",
       then("put_dev_tools_enabled 1 false", after_view)},
      {"put_browser_accelerator_keys_enabled", true, "injected failure: put_browser_accelerator_keys_enabled",
       then("put_browser_accelerator_keys_enabled 1 false", after_view)},
      {"put_default_context_menus_enabled", true, "injected failure: put_default_context_menus_enabled",
       then("put_default_context_menus_enabled 1 false", after_view)},
      {"add_navigation_starting", true, "injected failure: add_navigation_starting",
       then("add_navigation_starting 1", after_view)},
      {"add_new_window_requested", true, "injected failure: add_new_window_requested",
       then("add_new_window_requested 1", after_view)},
      {"add_window_close_requested", true, "injected failure: add_window_close_requested",
       then("add_window_close_requested 1", after_view)},
      {"navigate", true, "injected failure: navigate", then("navigate 1 " + kApp, after_view)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    world_ = sim::World();
    world_.faults = {c.fault};
    // Uses create() and not open(), which would report the expected failure as a failed test.
    auto host = create(c.zoom);
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().message(), c.message);
    EXPECT_EQ(world_.journal.back(), c.tail.back());
    const std::string first = c.tail.front();
    // A call is journalled before it fails, so the tail starts with the failing call itself.
    // Equality shows that no further step was tried and that nothing was undone twice.
    EXPECT_EQ(world_.journal_from(first), c.tail);
    EXPECT_TRUE(world_.windows.empty());
    EXPECT_EQ(main_window_handle(), 0u);
  }
}

// Creation waits for the environment and for the controller by handling messages, so a request to
// quit can arrive in the middle. It must end the wait and undo what was built, down to the
// platform.
TEST_F(WindowHostTest, AQuitDuringAWaitCancelsCreation) {
  struct Case {
    const char* during;
    std::string message;
  } cases[] = {
      {"create_environment", korean_failure("the wait was cancelled: the program was asked to quit")},
      {"create_controller", "the wait was cancelled: the program was asked to quit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.during);
    world_ = sim::World();
    world_.on_call = [&](const std::string& entry) {
      // The hook runs before the call does anything else, so the quit is queued ahead of the
      // completion that the host waits for. The match is by prefix, since the entry for the
      // controller also carries the window's number.
      if (entry.rfind(c.during, 0) == 0) world_.post(nullptr, /*quit*/ true);
    };
    auto host = create();
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().message(), c.message);
    EXPECT_EQ(world_.journal.back(), "release platform");
    EXPECT_TRUE(world_.windows.empty());
  }
}

// --- Navigation and new windows ------------------------------------------------------------

TEST_F(WindowHostTest, ViewsStayOnTheAppPage) {
  ASSERT_TRUE(open());
  // Navigation and new windows follow different rules. The app URL may do both, while the same URL
  // with a fragment may navigate but opens no window. Everything else is refused, even a near miss
  // such as a query, a deeper path, a missing final slash or another port.
  struct Case {
    std::string uri;
    bool navigates;
    bool opens_window;
  } cases[] = {
      {kApp, true, true},
      {kApp + "#part-3", true, false},
      {kApp + "#", true, false},
      {kApp + "?q=1", false, false},
      {kApp + "api/initial", false, false},
      {kApp.substr(0, kApp.size() - 1), false, false},
      {"http://127.0.0.1:4001/0123456789abcdef0123456789abcdef/", false, false},
      {"https://example.com/", false, false},
      {"data:text/html,<p>inline</p>", false, false},
      {"about:blank", false, false},
  };
  // The expectations sit inside an action, and if the loop never ran it they would not fail. The
  // flag proves that it ran.
  bool checked = false;
  Status ran = run({[&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.uri);
      EXPECT_EQ(world_.navigate_page(kMain, c.uri), c.navigates);
      auto request = world_.open_window_from_page(kMain, c.uri);
      EXPECT_TRUE(request->handled) << "the view never opens a window of its own";
      // A deferral is taken only when the host is going to supply a window. Refused requests are
      // marked as handled and end there.
      EXPECT_EQ(request->deferral_taken, c.opens_window);
    }
    checked = true;
  },
                    [&] { world_.click_close_box(kMain); }});
  EXPECT_TRUE(ran) << ran.error().message();
  EXPECT_TRUE(checked);
  // One request per case, in the same order, so the indexes below match those of the table.
  ASSERT_EQ(world_.new_window_requests.size(), std::size(cases));
  EXPECT_EQ(world_.new_window_requests[0]->shown_in, kPopup) << "the app URL opened a pop-up";
  for (std::size_t i = 1; i < std::size(cases); ++i) EXPECT_EQ(world_.new_window_requests[i]->shown_in, 0u);
}

// Inline content has about:blank as its app URL, but its document arrives as a data: address,
// which that rule would refuse. The host therefore lets the first navigation through once and then
// applies the rule.
TEST_F(WindowHostTest, InlineContentAdmitsItsFirstDocumentOnce) {
  ASSERT_TRUE(open(true, WindowContent::html("<p>hello</p>")));
  // The entry right after the close handler. Only inline content gets this handler; the journal
  // for a URL in the creation test has none.
  EXPECT_EQ(world_.journal_from("add_window_close_requested").at(1), "add_web_message_received 1");
  int wakes_before = 0;
  Status ran = run({[&] {
    // The navigation was queued during creation, so it has been handled by the time the first
    // action runs.
    EXPECT_EQ(view(kMain)->uri, "data:text/html;charset=utf-8,<p>hello</p>") << "the first navigation passes";
    EXPECT_FALSE(world_.navigate_page(kMain, "data:text/html,<p>again</p>"));
    EXPECT_TRUE(world_.navigate_page(kMain, "about:blank")) << "the app URL of inline content";
    EXPECT_TRUE(world_.navigate_page(kMain, "about:blank"));
    // Unlike the address of a URL window, the app URL of inline content opens no pop-up.
    EXPECT_FALSE(world_.open_window_from_page(kMain, "about:blank")->deferral_taken);
    // The count is taken just before the messages, so only their own effect is measured: none for
    // a foreign source, one wake for the app URL.
    wakes_before = world_.wakes;
    world_.post_web_message(kMain, "https://example.com/", "1");
    EXPECT_EQ(world_.wakes, wakes_before) << "a message from elsewhere is ignored";
    world_.post_web_message(kMain, "about:blank", "{\"a\":1}");
    EXPECT_EQ(world_.wakes, wakes_before + 1);
  },
                    [&] { world_.click_close_box(kMain); }});
  EXPECT_TRUE(ran);
}

// --- Pop-up windows -------------------------------------------------------------------------

TEST_F(WindowHostTest, APopupShowsTheAppPageTitledAsViewerWithTheMainSize) {
  ASSERT_TRUE(open());
  std::shared_ptr<NewWindowRecord> request;
  // The request is only deferred here. The pop-up is made before the next action, which is why the
  // checks stand there.
  Status ran = run({[&] { request = world_.open_window_from_page(kMain, kApp); },
                    [&] {
                      ASSERT_EQ(host_->popup_count(), 1u);
                      const auto& popup = world_.windows.at(kPopup);
                      EXPECT_EQ(popup.title, kPopupTitle);
                      EXPECT_TRUE(popup.visible);
                      EXPECT_EQ(popup.rect, world_.windows.at(kMain).rect) << "same size, centred alike";
                      EXPECT_EQ(world_.min_track_size(kPopup), world_.min_track_size(kMain));
                      EXPECT_EQ(view(kPopup)->uri, kApp);
                      world_.click_close_box(kMain);
                    }});
  EXPECT_TRUE(ran);
  EXPECT_TRUE(request->completed);
  EXPECT_EQ(request->shown_in, kPopup);
  // The new window is handed over before it is shown, and the request completed after.
  const Journal popup = world_.journal_from("put_new_window");
  // Only the first four entries are compared, because the closing of both windows follows them in
  // the journal.
  EXPECT_EQ(Journal(popup.begin(), popup.begin() + 4),
            (Journal{"put_new_window 2", "navigate 2 " + kApp, "show_window 2", "complete_deferral " + kApp}));
}

// A pop-up that fails must not end the program. Its window is destroyed, the page's request is
// still completed so that it does not stay pending, and the error is shown over the main window,
// which goes on working.
TEST_F(WindowHostTest, APopupThatCannotBeMadeIsReportedAndItsRequestCompleted) {
  struct Case {
    const char* fault;
    std::string shown;
  } cases[] = {
      {"put_new_window", "Tessora V2.0: injected failure: put_new_window"},
      {"controller_none", "Tessora V2.0: WebView2 controller is unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // The host of the previous pass is still held here, but its loop has ended and its platform is
    // released, so the world can be replaced.
    world_ = sim::World();
    ASSERT_TRUE(open());
    std::shared_ptr<NewWindowRecord> request;
    Status ran = run({[&] {
                        // Set only now, so that the main window is created without the fault and
                        // the pop-up alone meets it.
                        world_.faults = {c.fault};
                        request = world_.open_window_from_page(kMain, kApp);
                      },
                      [&] {
                        world_.faults.clear();
                        EXPECT_EQ(host_->popup_count(), 0u);
                        EXPECT_EQ(world_.windows.size(), 1u) << "the pop-up's window is gone";
                        world_.click_close_box(kMain);
                      }});
    EXPECT_TRUE(ran);
    EXPECT_TRUE(request->completed);
    EXPECT_EQ(world_.errors_shown, std::vector<std::string>{c.shown});
    const Journal tail = world_.journal_from("destroy_window 2");
    // The two lines below index into the tail, so a shorter one must stop the test first.
    ASSERT_GE(tail.size(), 3u);
    EXPECT_EQ(tail[1], "complete_deferral " + kApp) << "completed after the window went";
    EXPECT_EQ(tail[2], "show_error 1") << "and reported over the main window";
  }
}

// A pop-up's view follows the same rules as the main one. The second pop-up is counted by the same
// host and gets window number 3, and closing the main window ends the loop with both still open.
TEST_F(WindowHostTest, APopupMayOpenFurtherPopups) {
  ASSERT_TRUE(open());
  Status ran = run({[&] { world_.open_window_from_page(kMain, kApp); },
                    [&] { world_.open_window_from_page(kPopup, kApp); },
                    [&] {
                      EXPECT_EQ(host_->popup_count(), 2u);
                      EXPECT_EQ(world_.windows.at(3).title, kPopupTitle);
                      world_.click_close_box(kMain);
                    }});
  EXPECT_TRUE(ran);
}

// --- Closing ----------------------------------------------------------------------------------

TEST_F(WindowHostTest, WindowCloseInAPopupClosesOnlyThatPopup) {
  ASSERT_TRUE(open());
  Status ran = run({[&] { world_.open_window_from_page(kMain, kApp); },
                    [&] { world_.close_from_page(kPopup); },
                    [&] {
                      EXPECT_EQ(host_->popup_count(), 0u);
                      EXPECT_FALSE(world_.windows.count(kPopup));
                      EXPECT_TRUE(world_.windows.count(kMain)) << "the main window stays";
                      // The same request from the main window's page ends the loop, so the window
                      // it comes from decides how much is closed.
                      world_.close_from_page(kMain);
                    }});
  EXPECT_TRUE(ran);
  EXPECT_TRUE(world_.windows.empty());
}

TEST_F(WindowHostTest, TheCloseBoxPressedTwiceClosesOnce) {
  ASSERT_TRUE(open());
  Status ran = run({[&] { world_.open_window_from_page(kMain, kApp); },
                    [&] {
                      // Both clicks fall into one action, so the message queue gets no turn
                      // between them. The second close must not lead to a second destroy.
                      world_.click_close_box(kPopup);
                      world_.click_close_box(kPopup);
                    },
                    [&] {
                      EXPECT_EQ(host_->popup_count(), 0u);
                      EXPECT_TRUE(world_.windows.count(kMain));
                      world_.click_close_box(kMain);
                      world_.click_close_box(kMain);
                    }});
  EXPECT_TRUE(ran);
  for (const char* destroyed : {"destroy_window 1", "destroy_window 2"}) {
    // Counts whole entries that are equal, so each window must have been destroyed exactly once,
    // neither left over nor destroyed again.
    EXPECT_EQ(std::count(world_.journal.begin(), world_.journal.end(), destroyed), 1) << destroyed;
  }
  EXPECT_TRUE(world_.windows.empty());
}

// The main window is taken down completely before the pop-up, and each in the same order as after
// a failed creation. The environment and the platform go last, because the views and windows of
// both depend on them.
TEST_F(WindowHostTest, ClosingTheMainWindowReleasesEverythingInOrder) {
  ASSERT_TRUE(open());
  Status ran = run({[&] { world_.open_window_from_page(kMain, kApp); },
                    [&] {
                      // An open pop-up does not change which window counts as the main one.
                      EXPECT_EQ(main_window_handle(), 0x1000u + kMain);
                      world_.click_close_box(kMain);
                    }});
  EXPECT_TRUE(ran);
  EXPECT_EQ(world_.journal_from("release view 1"),
            (Journal{"release view 1", "clear_window_proc 1", "close controller 1", "release controller 1",
                     "destroy_window 1", "release view 2", "clear_window_proc 2", "close controller 2",
                     "release controller 2", "destroy_window 2", "release environment", "release platform"}));
  EXPECT_EQ(main_window_handle(), 0u);
  EXPECT_FALSE(host_->run()) << "a closed host runs no more";
}

TEST_F(WindowHostTest, AQuitEndsTheLoopAndAFailingPumpEndsItWithTheError) {
  ASSERT_TRUE(open());
  // A quit is a normal end: run() succeeds although no window was closed, and everything is
  // released all the same.
  EXPECT_TRUE(run({[&] { world_.post(nullptr, /*quit*/ true); }}));
  EXPECT_EQ(world_.journal.back(), "release platform");

  world_ = sim::World();
  ASSERT_TRUE(open());
  // Set after creation, whose waits handle messages too, so that the failure falls into the loop.
  world_.faults = {"pump_message"};
  Status ran = host_->run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "injected failure: pump_message");
  // The error is returned only after the same release as on a normal end.
  EXPECT_EQ(world_.journal.back(), "release platform");
}

// --- The frame --------------------------------------------------------------------------------

TEST(WindowFrameMaths, LogicalLengthsScaleWithTheDpiRoundingHalfUp) {
  // The factor is dpi / 96, and anything below 96, even 0, counts as 96. At 120, 1 becomes 1.25
  // and gives 1, while 2 becomes 2.5 and gives 3.
  struct Case {
    int dpi, logical, pixels;
  } cases[] = {{72, 1340, 1340}, {96, 1340, 1340}, {120, 1340, 1675}, {144, 1340, 2010}, {144, 820, 1230},
               {120, 1, 1},      {120, 2, 3},       {168, 760, 1330}, {0, 460, 460}};
  for (const auto& c : cases) EXPECT_EQ(scale_for_dpi(c.logical, c.dpi), c.pixels) << c.dpi << " " << c.logical;
  // The area is 1000 by 600. A width of 2000 is cut to 1000, and the height of 300 is centred: 50
  // + (600 - 300) / 2 = 200.
  EXPECT_EQ(place_in_work_area({100, 50, 1100, 650}, {2000, 300}), (Rect{100, 200, 1100, 500}));
  // A monitor left of the first has negative coordinates: -1920 + (1920 - 1000) / 2 = -1460. The
  // height is cut to the full 1080.
  EXPECT_EQ(place_in_work_area({-1920, 0, 0, 1080}, {1000, 2000}), (Rect{-1460, 0, -460, 1080}));
}

TEST_F(WindowHostTest, TheWindowIsSizedForTheDpiOfTheMonitorUnderThePointer) {
  struct Case {
    int dpi;
    Rect work;
    // The wanted size is 1340 by 820 scaled for the DPI. Where the work area is too small, it is
    // the work area less the frame, which takes 24 by 58 pixels at 144 DPI and 16 by 39 at 96.
    Size client;  // expected
    // 16 scaled like every other length, so 20 at 120 DPI and 24 at 144.
    int icon;     // small icon side
  } cases[] = {
      {72, {1920, 0, 4480, 1400}, {1340, 820}, 16},  // below 96 counts as 96
      {96, {1920, 0, 4480, 1400}, {1340, 820}, 16},
      {120, {1920, 0, 4480, 1400}, {1675, 1025}, 20},
      {144, {1920, 0, 4480, 1400}, {2010, 1230}, 24},
      {144, {1920, 0, 3200, 900}, {1280 - 24, 900 - 58}, 24},  // the work area is smaller: filled
      {96, {1920, 100, 2720, 700}, {800 - 16, 600 - 39}, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    world_ = sim::World();
    world_.monitors.push_back({{1920, 0, 4480, 1440}, c.work, c.dpi});
    // Inside the added monitor, which begins at x = 1920, so its DPI and work area must be used
    // and not those of the first.
    world_.cursor = {2000, 500};
    ASSERT_TRUE(open());
    const Rect window = world_.windows.at(kMain).rect;
    EXPECT_EQ(world_.client_rect(kMain), (Rect{0, 0, c.client.width, c.client.height}));
    EXPECT_GE(window.left, c.work.left);
    EXPECT_GE(window.top, c.work.top);
    EXPECT_LE(window.right, c.work.right);
    EXPECT_LE(window.bottom, c.work.bottom);
    // An odd number of spare pixels cannot be split evenly, so the two margins may differ by one.
    EXPECT_LE(std::abs((window.left - c.work.left) - (c.work.right - window.right)), 1) << "centred";
    EXPECT_LE(std::abs((window.top - c.work.top) - (c.work.bottom - window.bottom)), 1) << "centred";
    EXPECT_EQ(view(kMain)->bounds, world_.client_rect(kMain));
    EXPECT_EQ(world_.windows.at(kMain).small_icon.width, c.icon);
    // The frame is worked out by the simulation, so the lower limit of 96 has to be applied here
    // as well for the 72 DPI case.
    const int dpi = std::max(c.dpi, 96);
    // The minimum is given for the client area, while the system limits the whole window, so the
    // frame is added. At 144 DPI, 760 by 460 becomes 1140 by 690, and with the frame 1164 by 748.
    const Rect min_frame = world_.frame_around({0, 0, scale_for_dpi(760, dpi), scale_for_dpi(460, dpi)}, dpi);
    EXPECT_EQ(world_.min_track_size(kMain), (Size{min_frame.width(), min_frame.height()}));
    // The loop was not run in this test, so the host must be released before its world is
    // replaced.
    host_.reset();
  }
}

TEST_F(WindowHostTest, ADpiChangeMovesToTheSuggestedRectangleWithNewIconsAndFittedView) {
  ASSERT_TRUE(open());
  // The client area at 144 DPI, 1340 * 1.5 = 2010 by 820 * 1.5 = 1230, plus the frame of 24 by 58.
  const Rect suggested{100, 80, 100 + 2010 + 24, 80 + 1230 + 58};
  // The monitor changes before the event is sent, so that the simulation measures the window's
  // frame at the new DPI.
  world_.monitors.front() = {{0, 0, 3840, 2160}, {0, 0, 3840, 2100}, 144};
  world_.change_dpi(kMain, 144, suggested);
  EXPECT_EQ(world_.windows.at(kMain).rect, suggested);
  // The icons follow the factor of 1.5: 16 becomes 24 and 32 becomes 48.
  EXPECT_EQ(world_.windows.at(kMain).small_icon.width, 24);
  EXPECT_EQ(world_.windows.at(kMain).big_icon.width, 48);
  // The size event came from inside the move the DPI change made, and fitted the view.
  EXPECT_EQ(view(kMain)->bounds, (Rect{0, 0, 2010, 1230}));
}

TEST_F(WindowHostTest, MinimisingHidesTheViewAndTheOtherEventsReachIt) {
  ASSERT_TRUE(open());
  auto state = view(kMain);
  // The flag of a SizeEvent says whether the window is minimised. The view is hidden then and
  // shown again by the next ordinary size event.
  world_.send(kMain, SizeEvent{true});
  EXPECT_FALSE(state->visible);
  world_.send(kMain, SizeEvent{false});
  EXPECT_TRUE(state->visible);
  // Creation may already have sent such notices, so only the increase is checked.
  const int moves = state->position_notices;
  world_.send(kMain, MoveEvent{});
  EXPECT_EQ(state->position_notices, moves + 1);
  world_.send(kMain, FocusEvent{});
  EXPECT_EQ(state->focused, 1);
}

TEST(IconImages, TheClosestPngOfTheIconFileIsPicked) {
  // Reads the width from a PNG's header.
  auto width = [](std::string_view png) {
    // A PNG holds its width big-endian in bytes 16 to 19, and 24 bytes reach to the end of the
    // height. The casts keep bytes above 127 from becoming negative. Shorter data gives 0, so an
    // empty pick fails the comparison instead of reading past the end.
    return png.size() < 24 ? 0
                           : (static_cast<unsigned char>(png[16]) << 24 | static_cast<unsigned char>(png[17]) << 16 |
                              static_cast<unsigned char>(png[18]) << 8 | static_cast<unsigned char>(png[19]));
  };
  const std::string_view ico = web::app_icon();
  ASSERT_FALSE(ico.empty());
  // The choice rounds up: 18 gets the image of 20 and 33 that of 36, so an image is made smaller
  // rather than stretched. Above the largest, 300 falls back to 256.
  struct Case {
    int asked, picked;
  } cases[] = {{16, 16}, {18, 20}, {24, 24}, {33, 36}, {256, 256}, {300, 256}, {1, 16}};
  for (const auto& c : cases) EXPECT_EQ(width(pick_icon_image(ico, c.asked)), c.picked) << c.asked;
  EXPECT_TRUE(pick_icon_image("not an icon", 16).empty());
  // An icon file has a header of 6 bytes and entries of 16, so 40 bytes hold two whole entries,
  // but the images they point to are cut off.
  EXPECT_TRUE(pick_icon_image(ico.substr(0, 40), 16).empty()) << "entries pointing past the end are skipped";
}

}  // namespace
}  // namespace tessora::desktop
