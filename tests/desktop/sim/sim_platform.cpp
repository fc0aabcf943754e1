/*
 * Stands in for the desktop and its web view in memory, so that window code can be tested without
 * either. A World holds the state: windows, monitors, a message queue, a journal of calls and a
 * set of named faults. It opens a platform, which creates an environment, then controllers and
 * their views, and all of these refer back to the World, which must outlive them. Completions and
 * navigations are queued and run only when pump_message reaches them, as on a real message loop.
 * The World's own methods at the end act as the page, the user and the window manager.
 */
#include "sim/sim_platform.hpp"

#include <algorithm>
#include <sstream>

namespace tessora::desktop::sim {

namespace {

// Gives position and size for the journal, such as "290,130 1340x820".
std::string rect_text(Rect r) {
  std::ostringstream out;
  out << r.left << "," << r.top << " " << r.width() << "x" << r.height();
  return out.str();
}

// The leading space matters: World::call takes the text before the first space as the name of the
// fault to look for.
std::string on(WindowId window) { return " " + std::to_string(window); }

Error injected(const std::string& name) { return Error(ErrorKind::Other, "injected failure: " + name); }

// Integer arithmetic that rounds down, with anything below 96 dpi treated as 96. At 144 dpi, 31
// becomes 4464 / 96 = 46.
int scaled(int logical, int dpi) { return logical * std::max(dpi, 96) / 96; }

// The right and bottom edges are excluded, so with monitors side by side at 1920 the point x =
// 1920 belongs to the second one only.
bool contains(Rect r, Point p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

class SimIcon final : public Icon {
 public:
  explicit SimIcon(Size size) : size(size) {}
  Size size;
};

// Shares the record with the test, which can still see whether the deferral was completed after
// this object is gone.
class SimDeferral final : public Deferral {
 public:
  SimDeferral(World& world, std::shared_ptr<NewWindowRecord> record) : world_(world), record_(std::move(record)) {}
  Status complete() override {
    // An injected failure returns here and leaves the record uncompleted.
    TESSORA_TRY(world_.call("complete_deferral " + record_->uri));
    record_->completed = true;
    return {};
  }

 private:
  World& world_;
  std::shared_ptr<NewWindowRecord> record_;
};

// Lives on the sender's stack for the length of one handler call. The sender reads cancelled
// afterwards to decide whether the address is taken over.
class SimNavigationArgs final : public NavigationStartingArgs {
 public:
  explicit SimNavigationArgs(std::string uri) : uri_(std::move(uri)) {}
  Result<std::string> uri() override { return uri_; }
  Status put_cancel(bool cancel) override {
    cancelled = cancel;
    return {};
  }
  bool cancelled = false;

 private:
  std::string uri_;
};

class SimNewWindowArgs final : public NewWindowRequestedArgs {
 public:
  SimNewWindowArgs(World& world, std::shared_ptr<NewWindowRecord> record) : world_(world), record_(std::move(record)) {}
  Result<std::string> uri() override { return record_->uri; }
  Status put_handled(bool handled) override {
    record_->handled = handled;
    return {};
  }
  Result<std::shared_ptr<Deferral>> get_deferral() override {
    // Two different failures: the first returns an error, the second succeeds but hands over a
    // null pointer. Neither marks the deferral as taken.
    if (world_.faults.count("get_deferral")) return injected("get_deferral");
    if (world_.faults.count("no_deferral")) return std::shared_ptr<Deferral>();
    record_->deferral_taken = true;
    return std::shared_ptr<Deferral>(std::make_shared<SimDeferral>(world_, record_));
  }
  // Defined further down, because it needs the complete SimWebView type.
  Status put_new_window(const std::shared_ptr<WebView>& view) override;

 private:
  World& world_;
  std::shared_ptr<NewWindowRecord> record_;
};

class SimWebMessageArgs final : public WebMessageArgs {
 public:
  SimWebMessageArgs(std::string source, std::string json) : source_(std::move(source)), json_(std::move(json)) {}
  Result<std::string> source() override { return source_; }
  Result<std::string> web_message_as_json() override { return json_; }

 private:
  std::string source_, json_;
};

// One object plays both settings interfaces. accelerator_keys returns this very object or null, so
// the pointer is valid only as long as the settings are.
class SimSettings final : public WebSettings, public AcceleratorKeySettings {
 public:
  SimSettings(World& world, WindowId window) : world_(world), window_(window) {}
  Status put_zoom_control_enabled(bool enabled) override { return set("put_zoom_control_enabled", enabled); }
  Status put_status_bar_enabled(bool enabled) override { return set("put_status_bar_enabled", enabled); }
  Status put_dev_tools_enabled(bool enabled) override { return set("put_dev_tools_enabled", enabled); }
  AcceleratorKeySettings* accelerator_keys() override { return world_.offers_accelerator_keys ? this : nullptr; }
  Status put_browser_accelerator_keys_enabled(bool enabled) override {
    return set("put_browser_accelerator_keys_enabled", enabled);
  }
  Status put_default_context_menus_enabled(bool enabled) override {
    return set("put_default_context_menus_enabled", enabled);
  }

 private:
  // Journals entries such as "put_dev_tools_enabled 1 false" and fails if a fault bears the
  // setting's name. The value itself is kept nowhere but in the journal.
  Status set(const std::string& name, bool value) {
    return world_.call(name + on(window_) + (value ? " true" : " false"));
  }
  World& world_;
  WindowId window_;
};

// A thin handle on a shared ViewState. Each core_webview call makes a new one, so several can
// exist for one window, and each journals its own release.
class SimWebView final : public WebView {
 public:
  SimWebView(World& world, std::shared_ptr<ViewState> state) : world_(world), state_(std::move(state)) {}
  ~SimWebView() override { world_.journal.push_back("release view" + on(state_->window)); }
  Status navigate(const std::string& uri) override {
    TESSORA_TRY(world_.call("navigate" + on(state_->window) + " " + uri));
    // The address is only queued here. The navigation handler runs from a later message, so
    // success does not mean that the page has moved.
    world_.navigate_later(state_, uri);
    return {};
  }
  Status navigate_to_string(const std::string& html) override {
    TESSORA_TRY(world_.call("navigate_to_string" + on(state_->window)));
    world_.navigate_later(state_, "data:text/html;charset=utf-8," + html);
    return {};
  }
  Result<std::shared_ptr<WebSettings>> settings() override {
    TESSORA_TRY(world_.call("settings" + on(state_->window)));
    return std::shared_ptr<WebSettings>(std::make_shared<SimSettings>(world_, state_->window));
  }
  Status add_navigation_starting(NavigationStartingHandler handler) override {
    TESSORA_TRY(world_.call("add_navigation_starting" + on(state_->window)));
    // There is one slot for each kind of event, so adding a second handler replaces the first.
    state_->navigation_starting = std::move(handler);
    return {};
  }
  Status add_new_window_requested(NewWindowRequestedHandler handler) override {
    TESSORA_TRY(world_.call("add_new_window_requested" + on(state_->window)));
    state_->new_window_requested = std::move(handler);
    return {};
  }
  Status add_window_close_requested(WindowCloseRequestedHandler handler) override {
    TESSORA_TRY(world_.call("add_window_close_requested" + on(state_->window)));
    state_->close_requested = std::move(handler);
    return {};
  }
  Status add_web_message_received(WebMessageReceivedHandler handler) override {
    TESSORA_TRY(world_.call("add_web_message_received" + on(state_->window)));
    state_->web_message_received = std::move(handler);
    return {};
  }
  WindowId window() const { return state_->window; }

 private:
  World& world_;
  std::shared_ptr<ViewState> state_;
};

Status SimNewWindowArgs::put_new_window(const std::shared_ptr<WebView>& view) {
  // The cast is unchecked: the view must be non-null and a SimWebView.
  const WindowId window = static_cast<SimWebView&>(*view).window();
  TESSORA_TRY(world_.call("put_new_window" + on(window)));
  record_->shown_in = window;
  // The requested address goes through the new view's own navigate, so it is journaled and put to
  // that view's navigation handler like any other.
  return view->navigate(record_->uri);
}

class SimController final : public WebController {
 public:
  SimController(World& world, std::shared_ptr<ViewState> state) : world_(world), state_(std::move(state)) {}
  ~SimController() override { world_.journal.push_back("release controller" + on(state_->window)); }
  Result<std::shared_ptr<WebView>> core_webview() override {
    TESSORA_TRY(world_.call("core_webview" + on(state_->window)));
    return std::shared_ptr<WebView>(std::make_shared<SimWebView>(world_, state_));
  }
  Status put_bounds(Rect bounds) override {
    state_->bounds = bounds;
    return {};
  }
  Status put_is_visible(bool visible) override {
    state_->visible = visible;
    return {};
  }
  Status notify_parent_window_position_changed() override {
    ++state_->position_notices;
    return {};
  }
  Status move_focus() override {
    ++state_->focused;
    return {};
  }
  Status close() override {
    // Written straight to the journal and not through call, so no fault can make closing fail.
    world_.journal.push_back("close controller" + on(state_->window));
    // Navigations already queued for this view check the flag and do nothing. Dropping the
    // handlers also releases whatever they captured, which would otherwise live as long as the
    // state.
    state_->closed = true;
    state_->navigation_starting = nullptr;
    state_->new_window_requested = nullptr;
    state_->close_requested = nullptr;
    state_->web_message_received = nullptr;
    return {};
  }

 private:
  World& world_;
  std::shared_ptr<ViewState> state_;
};

class SimEnvironment final : public WebEnvironment {
 public:
  explicit SimEnvironment(World& world) : world_(world) {}
  ~SimEnvironment() override { world_.journal.push_back("release environment"); }
  Status create_controller(WindowId window, ControllerCompletion done) override {
    TESSORA_TRY(world_.call("create_controller" + on(window)));
    // The message captures the World and not this, since the environment may be released before
    // the message runs.
    World& world = world_;
    world_.post([&world, window, done = std::move(done)] {
      world.journal.push_back("controller ready" + on(window));
      // Faults are looked up when the message runs, so one added after the request still takes
      // effect. This one passes on an error, the next a null controller without an error.
      if (world.faults.count("controller_completion")) return done(injected("controller_completion"));
      if (world.faults.count("controller_none")) return done(std::shared_ptr<WebController>());
      auto state = std::make_shared<ViewState>();
      state->window = window;
      // Registered before done is called, so the completion can already find the view through
      // view_in. The World keeps only a weak reference, and the controller and its views keep the
      // state alive.
      world.views[window] = state;
      done(std::shared_ptr<WebController>(std::make_shared<SimController>(world, state)));
    });
    return {};
  }

 private:
  World& world_;
};

class SimPlatform final : public Platform {
 public:
  explicit SimPlatform(World& world) : world_(world) {}
  ~SimPlatform() override { world_.journal.push_back("release platform"); }

  Result<Message> pump_message() override {
    if (world_.faults.count("pump_message")) return injected("pump_message");
    // User actions run only once the queue is empty, one per call, so everything an action sets
    // off is handled before the next. With both lists empty an error is returned where a real loop
    // would block, and a test cannot hang.
    if (world_.queue.empty()) {
      if (world_.user.empty()) return Error(ErrorKind::Other, "the simulated desktop has nothing left to do");
      auto action = std::move(world_.user.front());
      world_.user.pop_front();
      action();
      return Message::Dispatched;
    }
    // Taken off the queue before it runs, because running it may post further messages.
    World::Message message = std::move(world_.queue.front());
    world_.queue.pop_front();
    if (message.quit) return Message::Quit;
    if (message.run) message.run();
    return Message::Dispatched;
  }
  // Quit joins the end of the queue, so messages posted before it are still dispatched.
  void post_quit() override { world_.post(nullptr, true); }

  Result<WindowId> create_window(const std::string& title, Rect rect) override {
    TESSORA_TRY(world_.call("create_window " + title + " " + rect_text(rect)));
    // The id is used up only when creation succeeds, because an injected failure returns on the
    // line before.
    const WindowId id = world_.next_window++;
    world_.windows[id] = SimWindow{title, rect};
    return id;
  }
  void set_window_proc(WindowId window, WindowProc proc) override {
    // An empty procedure is journaled as a clearing. The entry is written even for a window that
    // no longer exists.
    world_.journal.push_back((proc ? "set_window_proc" : "clear_window_proc") + on(window));
    if (auto it = world_.windows.find(window); it != world_.windows.end()) it->second.proc = std::move(proc);
  }
  void destroy_window(WindowId window) override {
    world_.journal.push_back("destroy_window" + on(window));
    world_.windows.erase(window);
  }
  void show_window(WindowId window) override {
    world_.journal.push_back("show_window" + on(window));
    if (auto it = world_.windows.find(window); it != world_.windows.end()) it->second.visible = true;
  }
  void set_window_pos(WindowId window, Rect rect) override {
    world_.journal.push_back("set_window_pos" + on(window) + " " + rect_text(rect));
    auto it = world_.windows.find(window);
    if (it == world_.windows.end()) return;
    // The iterator is not used beyond this point: the handlers called below may destroy the
    // window. Each send looks the window up again, so the second is harmless if the first removed
    // it.
    const Rect before = std::exchange(it->second.rect, rect);
    // As on a desktop with frames: the window hears of it at once, from inside this call.
    if (before.left != rect.left || before.top != rect.top) world_.send(window, MoveEvent{});
    if (before.width() != rect.width() || before.height() != rect.height()) world_.send(window, SizeEvent{false});
  }
  Rect client_rect(WindowId window) override { return world_.client_rect(window); }
  int window_dpi(WindowId window) override { return world_.window_dpi(window); }
  Rect adjust_window_rect(Rect client, int dpi) override { return world_.frame_around(client, dpi); }
  bool post_wake(WindowId window) override {
    if (!world_.windows.count(window)) return false;
    ++world_.wakes;
    // An empty message is enough, since it makes the next pump return Dispatched and lets the loop
    // look at its work.
    world_.post([] {});
    return true;
  }
  bool post_close(WindowId window) override {
    if (!world_.windows.count(window)) return false;
    World& world = world_;
    // The close event is delivered later and send looks the window up at that time, so nothing
    // happens if it is gone by then.
    world_.post([&world, window] { world.send(window, CloseEvent{}); });
    return true;
  }
  // A made-up handle that is non-zero for an existing window, for example 0x1001 for window 1.
  std::uint64_t native_handle(WindowId window) override { return world_.windows.count(window) ? 0x1000 + window : 0; }

  Point cursor_pos() override { return world_.cursor; }
  Rect work_area_at(Point point) override {
    for (const auto& monitor : world_.monitors) {
      if (contains(monitor.area, point)) return monitor.work;
    }
    // A point outside all monitors gets the first one's work area, so the list must not be empty.
    return world_.monitors.front().work;
  }
  Size icon_size(WindowId, IconKind kind, int dpi) override {
    // At 144 dpi the small icon is 24 pixels wide and the big one 48.
    const int side = scaled(kind == IconKind::Small ? 16 : 32, dpi);
    return {side, side};
  }
  std::shared_ptr<Icon> load_icon(std::string_view png, Size size) override {
    if (png.empty() || world_.faults.count("load_icon")) return nullptr;
    return std::make_shared<SimIcon>(size);
  }
  void set_icon(WindowId window, IconKind kind, const std::shared_ptr<Icon>& icon) override {
    // The icon must be non-null and come from load_icon, which returns null for empty data or an
    // injected fault.
    const Size size = static_cast<SimIcon&>(*icon).size;
    world_.journal.push_back(std::string("set_icon") + on(window) + (kind == IconKind::Small ? " small " : " big ") +
                             std::to_string(size.width));
    if (auto it = world_.windows.find(window); it != world_.windows.end()) {
      (kind == IconKind::Small ? it->second.small_icon : it->second.big_icon) = size;
    }
  }
  void show_error(WindowId owner, const std::string& caption, const std::string& text) override {
    world_.journal.push_back("show_error" + on(owner));
    world_.errors_shown.push_back(caption + ": " + text);
  }
  Status create_environment(const std::string& folder, EnvironmentCompletion done) override {
    TESSORA_TRY(world_.call("create_environment"));
    World& world = world_;
    world_.post([&world, done = std::move(done)] {
      world.journal.push_back("environment ready");
      // As with controllers, one fault delivers an error and the other a null environment, both
      // only after the request itself has succeeded.
      if (world.faults.count("environment_completion")) return done(injected("environment_completion"));
      if (world.faults.count("environment_none")) return done(std::shared_ptr<WebEnvironment>());
      done(std::shared_ptr<WebEnvironment>(std::make_shared<SimEnvironment>(world)));
    });
    return {};
  }

 private:
  World& world_;
};

}  // namespace

// One 1920x1080 monitor at 96 dpi, with the lowest 40 pixels outside the work area.
World::World() : monitors{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96}} {}

Result<std::unique_ptr<Platform>> World::open() {
  // A fault named "load" makes opening fail before any platform exists.
  TESSORA_TRY(call("load"));
  return std::unique_ptr<Platform>(std::make_unique<SimPlatform>(*this));
}

Status World::call(const std::string& entry) {
  // The entry is written before the fault is checked, so failed calls appear in the journal too.
  // on_call runs in between and can add a fault that strikes this very call.
  journal.push_back(entry);
  if (on_call) on_call(entry);
  // "create_controller 2" is looked up as "create_controller". An entry without a space is used
  // whole.
  const std::string name = entry.substr(0, entry.find(' '));
  if (faults.count(name)) return injected(name);
  return {};
}

void World::post(std::function<void()> message, bool quit) { queue.push_back({std::move(message), quit}); }

std::vector<std::string> World::journal_from(const std::string& prefix) const {
  // Returns everything from the first entry that starts with the prefix, or an empty list if there
  // is none.
  auto it = std::find_if(journal.begin(), journal.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  return {it, journal.end()};
}

WindowId World::window_titled(const std::string& title) const {
  for (const auto& [id, window] : windows) {
    if (window.title == title) return id;
  }
  return 0;
}

std::shared_ptr<ViewState> World::view_in(WindowId window) const {
  auto it = views.find(window);
  // Null both for a window that never had a view and for one whose state has been released.
  return it == views.end() ? nullptr : it->second.lock();
}

int World::window_dpi(WindowId window) const {
  auto it = windows.find(window);
  if (it == windows.end()) return 96;
  const Rect r = it->second.rect;
  // The monitor under the window's centre decides. A window from x = 1800 to 2400 has its centre
  // at 2100 and so takes the dpi of a second monitor that starts at 1920. A centre outside all
  // monitors falls back to the first.
  const Point centre{r.left + r.width() / 2, r.top + r.height() / 2};
  for (const auto& monitor : monitors) {
    if (contains(monitor.area, centre)) return monitor.dpi;
  }
  return monitors.front().dpi;
}

// At 96 dpi a client area of 800x600 at 0,0 becomes a frame from -8,-31 to 808,608, which is
// 816x639.
Rect World::frame_around(Rect client, int dpi) const {
  const int border = scaled(8, dpi), caption = scaled(31, dpi);
  return {client.left - border, client.top - caption, client.right + border, client.bottom + border};
}

Rect World::client_rect(WindowId window) const {
  auto it = windows.find(window);
  if (it == windows.end()) return {};
  const int dpi = window_dpi(window);
  // The frame around an empty client area is the border alone, 16x39 at 96 dpi, so an 816x639
  // window has 800x600 inside. The result is held at 0 for windows smaller than their frame.
  const Rect frame = frame_around({0, 0, 0, 0}, dpi);
  return {0, 0, std::max(0, it->second.rect.width() - frame.width()), std::max(0, it->second.rect.height() - frame.height())};
}

void World::navigate_later(const std::shared_ptr<ViewState>& view, const std::string& uri) {
  post([view, uri] {
    if (view->closed) return;
    SimNavigationArgs args(uri);
    // Called through a copy, because the handler may close the controller, which clears the stored
    // one while it is running.
    auto handler = view->navigation_starting;
    // Without a handler the navigation is accepted. An error from the handler refuses it just as a
    // cancel does.
    const Status decided = handler ? handler(args) : Status();
    if (decided && !args.cancelled) view->uri = uri;
  });
}

// Plays a link followed in the page. Unlike navigate_later it asks the handler at once, and a view
// without a handler refuses.
bool World::navigate_page(WindowId window, const std::string& uri) {
  auto view = view_in(window);
  if (!view || !view->navigation_starting) return false;
  SimNavigationArgs args(uri);
  auto handler = view->navigation_starting;
  if (!handler(args) || args.cancelled) return false;
  view->uri = uri;
  return true;
}

std::shared_ptr<NewWindowRecord> World::open_window_from_page(WindowId window, const std::string& uri) {
  auto record = std::make_shared<NewWindowRecord>();
  record->uri = uri;
  // Recorded before the handler runs, so a request nobody handles is still visible. The returned
  // record is shared and goes on changing if a deferral is completed later.
  new_window_requests.push_back(record);
  auto view = view_in(window);
  if (view && view->new_window_requested) {
    auto handler = view->new_window_requested;
    (void)handler(std::make_shared<SimNewWindowArgs>(*this, record));
  }
  return record;
}

void World::close_from_page(WindowId window) {
  auto view = view_in(window);
  if (view && view->close_requested) (void)view->close_requested();
}

void World::post_web_message(WindowId window, const std::string& source, const std::string& json) {
  auto view = view_in(window);
  if (view && view->web_message_received) {
    SimWebMessageArgs args(source, json);
    (void)view->web_message_received(args);
  }
}

bool World::send(WindowId window, const WindowEvent& event) {
  auto it = windows.find(window);
  // False means that nobody received the event: the window is unknown or has no procedure.
  if (it == windows.end() || !it->second.proc) return false;
  WindowProc proc = it->second.proc;  // the call may take the procedure off
  return proc(event);
}

Size World::min_track_size(WindowId window) {
  Size size{};
  // The handler writes through the pointer during the call. If none answers, the size stays 0x0.
  send(window, MinSizeEvent{&size});
  return size;
}

}  // namespace tessora::desktop::sim
