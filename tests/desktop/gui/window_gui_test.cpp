// The real window under Xvfb (ctest label "gui"): the GTK and WebKitGTK layer carried in the
// program against a loopback test page that reports back, and the program itself on a real
// model, closed the way a window manager closes it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "desktop/window_host.hpp"
#include "gui/gui_support.hpp"
#include "support/test_server.hpp"

namespace tessora::desktop {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Stays null until the global environment's SetUp points it at the server. The tests read it only
// after that, so none of them checks the pointer itself.
Xvfb* g_xvfb = nullptr;

// Starts one X server before the first test and shares it with the whole run. The fixture then
// only has to ask it for its display name.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Being a function-local static, the server is built on the first call and lives until the
    // process exits, so g_xvfb stays valid through each test and its teardown.
    static Xvfb server("1920x1080x24");
    g_xvfb = &server;
  }
};
// googletest takes ownership of the environment and deletes it, so nothing here may. The constant
// exists to make the registration run during static initialisation, ahead of the tests.
const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// Gives each test a private folder tree and points this process at the virtual display. A program
// started with an environment list of its own does not inherit these settings and has to be given
// DISPLAY and its folders explicitly.
class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but TearDown still runs, then with an
    // empty scratch_.
    if (g_xvfb->display().empty()) GTEST_SKIP() << "Xvfb could not be started (package xvfb)";
    ::setenv("DISPLAY", g_xvfb->display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // The counter separates tests within one process and the process id separates parallel runs,
    // giving names such as tessora-gui-4711-2.
    static int serial = 0;
    scratch_ = fs::temp_directory_path() / ("tessora-gui-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    // A process id can come round again, so a folder left by an earlier run is cleared before use.
    fs::remove_all(scratch_);
    for (const char* folder : {"local", "tmp", "tools", "program"}) fs::create_directories(scratch_ / folder);
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a file that cannot be deleted does not turn
    // a finished test into a failure.
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }
  fs::path tools() const { return scratch_ / "tools"; }  // where helper programs write their output
  fs::path scratch_;
};

// --- The layer against a test page --------------------------------------------------------

// The page asks the test for commands and reports what they did. Each page that loads says
// hello first and is given a role: the first "main", later ones "popup".
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>test page</title></head><body><script>
const base = location.origin + location.pathname;
async function post(path, body) { return (await fetch(base + path, {method: 'POST', body})).text(); }
async function serve() {
  const role = await post('hello', '');
  for (;;) {
    const command = await (await fetch(base + 'next/' + role)).text();
    if (!command) { await new Promise((done) => setTimeout(done, 50)); continue; }
    const space = command.indexOf(' ');
    const name = space < 0 ? command : command.slice(0, space);
    const arg = space < 0 ? '' : command.slice(space + 1);
    let result = '';
    if (name === 'href') result = location.href;
    if (name === 'link') { const a = document.createElement('a'); a.href = arg; document.body.append(a); a.click(); result = 'clicked'; }
    if (name === 'hash') { location.hash = arg; result = location.href; }
    if (name === 'open') result = String(window.open(arg) === null);
    if (name === 'close') { window.close(); result = 'closing'; }
    if (name === 'set-cookie') { document.cookie = 'probe=kept; max-age=86400; path=/'; result = document.cookie; }
    if (name === 'cookie') result = document.cookie;
    await post('report/' + role, name + ':' + result);
  }
}
serve();
</script></body></html>)";

// A mailbox between the test's script thread and the pages. Commands wait in a queue per role
// until the page polls for them, and its reports are appended to a list per role. mutex_ guards
// all the state. changed_ is shared by hellos and reports, so each waiter checks a condition of
// its own after waking.
class PageBridge {
 public:
  // The handlers capture this, so the bridge has to outlive the server that holds the router. The
  // test ensures it by declaring the bridge first.
  net::Router router() {
    net::Router pages;
    pages.get("/", [](net::Request&) -> net::Task { co_return net::Response::bytes(kPage, "text/html; charset=utf-8"); })
        .post("/hello", [this](net::Request&) -> net::Task {
          std::lock_guard lock(mutex_);
          // The count is taken before it is raised: the first hello finds 0 and becomes "main",
          // the next finds 1 and becomes "popup".
          const std::string role = hellos_++ == 0 ? "main" : "popup";
          changed_.notify_all();
          co_return net::Response::text(net::http::status::ok, role);
        })
        .get("/next/{role}", [this](net::Request& r) -> net::Task {
          std::lock_guard lock(mutex_);
          auto& queue = commands_[r.param("role")];
          std::string command;
          // An empty answer means that nothing is queued. The page then sleeps 50 ms and asks
          // again, so no request is held open here.
          if (!queue.empty()) {
            command = queue.front();
            queue.pop_front();
          }
          co_return net::Response::text(net::http::status::ok, command);
        })
        .post("/report/{role}", [this](net::Request& r) -> net::Task {
          std::string body;
          // The body is collected before the lock is taken, so the mutex is never held while the
          // coroutine is suspended waiting for more data.
          while (true) {
            auto frame = co_await r.read_frame();
            if (!frame || frame->empty()) break;
            body += *frame;
          }
          std::lock_guard lock(mutex_);
          reports_[r.param("role")].push_back(body);
          changed_.notify_all();
          co_return net::Response::text(net::http::status::ok, "");
        });
    net::Router root;
    // Answers the addresses the window must refuse and records each request. An entry in strays_
    // therefore proves that the refused address was really fetched.
    auto count = [this](net::Request& r) -> net::Task {
      std::lock_guard lock(mutex_);
      strays_.push_back(std::string(r.path()));
      co_return net::Response::text(net::http::status::ok, "elsewhere");
    };
    // The test page sits under /tok, so its address ends in /tok/ and its own requests go to
    // /tok/hello, /tok/next/main and so on, apart from the two stray routes.
    root.get("/elsewhere", count).get("/other/", count).nest("/tok", std::move(pages));
    return root;
  }

  // Sends a command to the page of `role` and waits for its report.
  std::string ask(const std::string& role, const std::string& command) {
    std::unique_lock lock(mutex_);
    // The command is queued and the reports are counted under one lock, so the answer cannot
    // arrive before the count is taken. With 2 earlier reports the wait ends at the third. The
    // reference stays valid while other roles are added, because map nodes do not move.
    commands_[role].push_back(command);
    auto& reports = reports_[role];
    const std::size_t before = reports.size();
    // The failure text is returned like an answer, so the caller's comparison fails and shows
    // which command went unanswered.
    if (!changed_.wait_for(lock, 30s, [&] { return reports.size() > before; })) return "(no answer to " + command + ")";
    return reports.back();
  }
  // Queues a command without waiting, for commands such as close, where the page may be gone
  // before it can report.
  void tell(const std::string& role, const std::string& command) {
    std::lock_guard lock(mutex_);
    commands_[role].push_back(command);
  }
  // Waits for a total, not for a new arrival, so it returns at once if enough pages have already
  // said hello.
  bool wait_for_pages(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return hellos_ >= count; });
  }
  int pages() {
    std::lock_guard lock(mutex_);
    return hellos_;
  }
  // Makes the next page to load "main" again. It must not run while ask is waiting, since ask
  // holds a reference into reports_. Strays are kept, as they count for the whole test.
  void next_run() {
    std::lock_guard lock(mutex_);
    hellos_ = 0;
    commands_.clear();
    reports_.clear();
  }
  std::vector<std::string> strays() {
    std::lock_guard lock(mutex_);
    return strays_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int hellos_ = 0;
  std::map<std::string, std::deque<std::string>> commands_;
  std::map<std::string, std::vector<std::string>> reports_;
  std::vector<std::string> strays_;
};

// Runs the window on this thread and `script` on another; the script ends by closing the main
// window. Should it fail to, the main window is closed the way a window manager would.
void run_window(const std::string& app, const fs::path& scratch, const std::function<void()>& script) {
  const WindowOptions options{"GuiTest", "GUI Test", 800, 600, 400, 300};
  LayerLoad load = [] {
    return load_webkit_layer([] { return WebViewLoader::load_from(TESSORA_PROGRAM, fs::temp_directory_path()); });
  };
  auto host = WindowHost::create(load, options, WindowContent::url(app), true);
  // This returns before the thread exists, so a failed creation leaves no thread unjoined.
  ASSERT_TRUE(host) << host.error().message();
  std::atomic<bool> done{false};
  std::thread driver([&] {
    script();
    // The script has finished here, and the window gets 10 s to follow. Without the close request
    // sent afterwards, run() would keep this thread waiting for a window nobody closes.
    if (!eventually([&] { return done.load(); }, 10s)) {
      ADD_FAILURE() << "the script did not close the main window";
      const auto handle = main_window_handle();
      if (handle != 0) run_for_output({TESSORA_SEND_DELETE, std::to_string(handle)}, scratch);
    }
  });
  Status ran = (*host)->run();
  // The flag has to be set before the join. Otherwise the driver would sit out its 10 s and report
  // a failure although the window had closed.
  done = true;
  driver.join();
  EXPECT_TRUE(ran) << ran.error().message();
}

TEST_F(GuiTest, TheRealLayerKeepsViewsOnTheAppPageAndOpensViewerWindowsOfIt) {
  ::setenv("LOCALAPPDATA", (scratch_ / "local").c_str(), 1);
  PageBridge bridge;
  tessora::testing::TestServer server(bridge.router());
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string app = origin + "/tok/";

  run_window(app, tools(), [&] {
    // An ASSERT inside the script leaves only the lambda. The driver then goes on to its fallback
    // and closes the window, so the run still ends.
    ASSERT_TRUE(bridge.wait_for_pages(1)) << "the page never loaded";
    EXPECT_NE(main_window_handle(), 0u) << "read from another thread while the window is up";

    EXPECT_EQ(bridge.ask("main", "link " + origin + "/elsewhere"), "link:clicked");
    // A refused navigation produces no event to wait for, so the test allows time for a wrongly
    // accepted one to take effect before it looks.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(bridge.ask("main", "href"), "href:" + app) << "a link elsewhere is refused";

    // The page reports whether window.open returned null, which is also the answer when a viewer
    // does open below. The page count and the window titles tell the two cases apart.
    EXPECT_EQ(bridge.ask("main", "open " + origin + "/other/"), "open:true");
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(bridge.pages(), 1) << "window.open of another address opens nothing";
    EXPECT_TRUE(windows_named("GUI Test · Viewer", tools()).empty());

    EXPECT_EQ(bridge.ask("main", "open " + app), "open:true");
    ASSERT_TRUE(bridge.wait_for_pages(2)) << "window.open of the app URL opens a viewer";
    std::vector<std::string> viewers;
    // The hello comes from the page and the title from the X server, so the window is polled for
    // separately.
    EXPECT_TRUE(eventually([&] { return (viewers = windows_named("GUI Test · Viewer", tools())).size() == 1; }, 5s));
    const auto mains = windows_named("GUI Test", tools());
    if (viewers.size() == 1 && mains.size() == 1) {
      auto viewer = window_geometry(viewers[0], tools()), main = window_geometry(mains[0], tools());
      ASSERT_TRUE(viewer && main);
      EXPECT_EQ(viewer->width, 800);
      EXPECT_EQ(viewer->height, 600);
      EXPECT_EQ(main->width, 800);
      EXPECT_EQ(main->height, 600);
    }

    // Sent with tell, since the closing page may never deliver its report.
    bridge.tell("popup", "close");
    EXPECT_TRUE(eventually([&] { return windows_named("GUI Test · Viewer", tools()).empty(); }, 5s))
        << "window.close closes the viewer";
    EXPECT_EQ(bridge.ask("main", "href"), "href:" + app) << "and only the viewer";
    EXPECT_EQ(windows_named("GUI Test", tools()).size(), 1u);

    // The page gives the cookie a max-age of one day. Without it this would be a session cookie,
    // which is not meant to outlast the run.
    EXPECT_NE(bridge.ask("main", "set-cookie").find("probe=kept"), std::string::npos);

    EXPECT_EQ(bridge.ask("main", "hash #part-7"), "hash:" + app + "#part-7");
    EXPECT_EQ(bridge.ask("main", "href"), "href:" + app + "#part-7") << "a fragment is kept";
    // (WebKit refuses window.close in a main window with more than one history entry, so this
    // run ends through the close box, the handle read on this thread.)
    run_for_output({TESSORA_SEND_DELETE, std::to_string(main_window_handle())}, tools());
  });
  // The message is evaluated only when the check fails, and then the list has a first element to
  // show.
  EXPECT_TRUE(bridge.strays().empty()) << "refused addresses were never fetched: " << bridge.strays().front();
  EXPECT_TRUE(windows_named("GUI Test", tools()).empty());
  EXPECT_EQ(main_window_handle(), 0u);

  // The profile keeps the cookie for the next start.
  bridge.next_run();
  // The server and its port are unchanged, so the page has the same origin as before and can see
  // the cookie if the profile was stored.
  run_window(app, tools(), [&] {
    ASSERT_TRUE(bridge.wait_for_pages(1));
    EXPECT_NE(bridge.ask("main", "cookie").find("probe=kept"), std::string::npos) << "the cookie survived";
    bridge.tell("main", "close");  // window.close in the main page ends the loop
  });
  EXPECT_TRUE(fs::exists(scratch_ / "local" / "Qenvari" / "WebView2" / "GuiTest" / "cookies.sqlite"));
}

// --- The program ----------------------------------------------------------------------------

// The listening TCP ports of a process.
std::set<int> listening_ports(pid_t pid) {
  // Each open socket shows up in /proc as a link such as "socket:[12345]". Dropping the 8 leading
  // characters and the closing bracket leaves the inode: length 14, so 14 - 9 = 5 characters,
  // "12345".
  std::set<std::string> sockets;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const auto target = fs::read_symlink(fd.path(), ec);
    if (!ec && target.string().rfind("socket:[", 0) == 0) sockets.insert(target.string().substr(8, target.string().size() - 9));
  }
  std::set<int> ports;
  // This table covers the process's whole network namespace, not just its own sockets, which is
  // why the inodes are needed to pick out its rows.
  std::istringstream table(read_text("/proc/" + std::to_string(pid) + "/net/tcp"));
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // State 0A is LISTEN. The local address is hexadecimal with the port after the colon:
    // "0100007F:1F90" gives 0x1F90, port 8080.
    if (state == "0A" && sockets.count(inode)) ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
  }
  return ports;
}

// True only if the loopback port actively refuses, which means nobody listens there. Any other
// failure counts as not refused.
bool connection_refused(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // errno is read in the same expression, before close can overwrite it.
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

// Linux lists children under the thread that started them, so every thread of the process is
// visited. Grandchildren are not included.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream list(read_text(task.path() / "children"));
    for (pid_t child; list >> child;) children.push_back(child);
  }
  return children;
}

// A zombie counts as gone: it has ended and merely waits to be reaped. The state follows the
// process name, which may itself contain spaces or brackets, so the last ')' is the one to search
// from. In "42 (a b) Z 1" the state is two characters after it.
bool gone(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return stat.empty() || paren == std::string::npos || stat.substr(paren + 2, 1) == "Z";
}

// Pixels of the editor's 3D view (left of the side panel, between the tab row and the status
// line) in strong colours: the page itself is white, grey and pale blue, the model is not.
std::size_t model_pixels(const std::string& screen, int screen_width, const Geometry& window) {
  std::size_t count = 0;
  for (int y = window.y + 40; y < window.y + window.height - 40; ++y) {
    for (int x = window.x; x < window.x + window.width - 360; ++x) {
      // The screenshot is rows of 3-byte pixels without padding. For a window at 290,130 the first
      // pixel examined is x 290, y 170, at byte (170 * 1920 + 290) * 3 = 980070.
      const std::size_t at = (static_cast<std::size_t>(y) * screen_width + x) * 3;
      if (at + 2 >= screen.size()) return count;
      const int r = static_cast<unsigned char>(screen[at]), g = static_cast<unsigned char>(screen[at + 1]),
                b = static_cast<unsigned char>(screen[at + 2]);
      // The spread between the strongest and weakest channel measures colour: white gives 0, a
      // pale blue of 200,220,255 gives 55, and a red of 200,60,40 gives 160 and is counted.
      if (std::max({r, g, b}) - std::min({r, g, b}) > 100) ++count;
    }
  }
  return count;
}

TEST_F(GuiTest, TheProgramShowsTheModelCentredAndEndsWhenItsWindowIsClosed) {
  const fs::path model = fs::path(TESSORA_TESTDATA) / "step" / "cax-if" / "as1-oc-214.stp";
  if (!fs::exists(model)) GTEST_SKIP() << "sample file missing: " << model;
  // The program sees only these variables, so its profile and temporary files land in the scratch
  // folder, where the test can inspect them.
  std::vector<std::string> env = {"DISPLAY=" + g_xvfb->display(), "LOCALAPPDATA=" + (scratch_ / "local").string(),
                                  "TMPDIR=" + (scratch_ / "tmp").string(), "HOME=" + scratch_.string(),
                                  "PATH=/usr/bin:/bin"};
  Child program({TESSORA_PROGRAM, model.string()}, scratch_ / "program", env);
  ASSERT_GT(program.pid(), 0);

  std::vector<std::string> windows;
  ASSERT_TRUE(eventually([&] { return (windows = windows_named("Tessora V2.0", tools())).size() == 1; }, 30s, 200ms))
      << program.err();
  auto geometry = window_geometry(windows[0], tools());
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 1340);
  EXPECT_EQ(geometry->height, 820);
  // On the 1920x1080 screen this is x = 290, and the next check expects y = 130.
  EXPECT_EQ(geometry->x, (1920 - 1340) / 2) << "centred on the screen";
  EXPECT_EQ(geometry->y, (1080 - 820) / 2);

  std::size_t pixels = 0;
  // Loading and drawing take an unknown time, so a new screenshot is taken until enough coloured
  // pixels appear. The last count is kept for the failure message.
  const bool drawn = eventually(
      [&] {
        auto screen = screenshot(tools());
        pixels = screen ? model_pixels(*screen, 1920, *geometry) : 0;
        return pixels > 20000;
      },
      150s, 1s);
  EXPECT_TRUE(drawn) << pixels << " model pixels";

  // Ports and children are noted while the program runs, because its /proc entries vanish with it
  // and the later checks need them.
  const auto ports = listening_ports(program.pid());
  ASSERT_EQ(ports.size(), 1u);
  const auto children = children_of(program.pid());
  EXPECT_TRUE(fs::is_empty(scratch_ / "tmp")) << "the layer's folder goes right after it is loaded";

  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_for_output({TESSORA_SEND_DELETE, windows[0]}, tools()));
  // The wait is longer than the 3 s allowed below, so a slow exit and a hang fail with different
  // messages.
  auto status = program.wait_for(10s);
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(status) << "still running 10 s after its window was closed";
  EXPECT_EQ(*status, 0) << program.err();
  EXPECT_LT(took, 3s);
  EXPECT_TRUE(connection_refused(*ports.begin())) << "the server has stopped";
  EXPECT_TRUE(eventually([&] { return std::all_of(children.begin(), children.end(), gone); }, 5s))
      << "the web view's processes end with the program";
  EXPECT_TRUE(fs::is_empty(scratch_ / "tmp")) << "no Tessora- folder remains";
}

TEST_F(GuiTest, WithoutADisplayTheProgramSaysWebKitGtkCannotStart) {
  const fs::path model = scratch_ / "box.step";
  // A STEP file with no entities, enough to give the program an existing file to open.
  std::ofstream(model) << "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n";
  // The list leaves out DISPLAY, although the fixture has set it for this process. The exact error
  // text expected below depends on that.
  Child program({TESSORA_PROGRAM, model.string()}, scratch_ / "program",
                std::vector<std::string>{"LOCALAPPDATA=" + (scratch_ / "local").string(), "PATH=/usr/bin:/bin"});
  auto status = program.wait_for(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(program.err(), std::string(kWebKitUnavailable) + "\nno display: DISPLAY is not set\n");
}

}  // namespace
}  // namespace tessora::desktop
