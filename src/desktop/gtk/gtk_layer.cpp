// The window layer on GTK 3 and WebKitGTK 4.1, built as libtessora-webview.so and loaded by
// the program at run time. It exports one C function, tessora_webview_layer.
//
// How the layer's calls map onto GTK:
// - GTK lays out in logical pixels, so every size here is logical: the DPI is always 96, the
//   window rectangle equals the client rectangle, and the scale factor only sizes the icons
//   (its change is the DPI-change event).
// - A message is one iteration of the default main context; completions and posted events
//   arrive from idle callbacks; quitting wakes the context. SIGINT, SIGTERM and SIGHUP post a
//   quit, so the program ends the way closing its window does.
// - A window's delete event (its close box, Alt+F4, WM_DELETE_WINDOW) becomes a CloseEvent
//   and is refused: only destroy_window removes a window.
// - The environment is a WebKitWebContext that keeps its website data, caches and SQLite
//   cookies in the profile folder; each controller is a WebKitWebView filling its window.
// - Navigation actions go through the navigation-starting handler (cancelled = ignored);
//   responses WebKit cannot show (downloads) are refused, and downloads are cancelled.
// - "create" asks the new-window handler and returns no view; a pop-up gets a view of its own
//   later, which loads the requested address (window.opener stays null).
// - "close" (window.close) is the close-requested event. WebKit itself ignores window.close in
//   a window it did not open for a script once its history holds more than one entry.
// - WebKitGTK has no zoom keys: with zoom enabled, Ctrl with + - 0 and Ctrl with the wheel
//   zoom the page here.
// - Without a GPU, WebKit's DMA-BUF renderer is switched off (see open_layer).
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#undef Status  // Xlib's name for int, which would hide ours

#include <array>
#include <csignal>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "desktop/platform.hpp"

namespace tessora::desktop {
namespace {

Error layer_error(std::string text) { return Error(ErrorKind::Other, std::move(text)); }

// Zoom factors stepped through by the keys and the wheel.
constexpr std::array<double, 17> kZoomLevels = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                                1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0, 5.0};

double next_zoom(double current, int direction) {
  if (direction > 0) {
    for (double level : kZoomLevels) {
      if (level > current + 1e-3) return level;
    }
    return kZoomLevels.back();
  }
  for (auto it = kZoomLevels.rbegin(); it != kZoomLevels.rend(); ++it) {
    if (*it < current - 1e-3) return *it;
  }
  return kZoomLevels.front();
}

class PixbufIcon final : public Icon {
 public:
  explicit PixbufIcon(GdkPixbuf* pixbuf) : pixbuf_(pixbuf) {}
  ~PixbufIcon() override { g_object_unref(pixbuf_); }
  GdkPixbuf* pixbuf() const { return pixbuf_; }

 private:
  GdkPixbuf* pixbuf_;
};

class GtkPlatform;

// --- Web view ---------------------------------------------------------------------------

// One WebKitWebView and what its signals call. Shared by the controller, view and settings
// objects of the layer; the signals are disconnected before it goes.
struct ViewCore {
  GtkPlatform* platform;
  WebKitWebView* view;  // our own reference
  bool closed = false;
  bool zoom_enabled = true;
  bool context_menus = true;
  NavigationStartingHandler navigation_starting;
  NewWindowRequestedHandler new_window_requested;
  WindowCloseRequestedHandler close_requested;

  ViewCore(GtkPlatform* p, WebKitWebView* v) : platform(p), view(v) {}
  ViewCore(const ViewCore&) = delete;
  ~ViewCore() {
    close();
    g_object_unref(view);
  }
  void close() {
    if (std::exchange(closed, true)) return;
    g_signal_handlers_disconnect_by_data(view, this);
    navigation_starting = nullptr;
    new_window_requested = nullptr;
    close_requested = nullptr;
    gtk_widget_destroy(GTK_WIDGET(view));  // out of its window; the web page goes
  }
  Status check_open() const {
    if (closed) return layer_error("the web view is closed");
    return {};
  }
};

class NavigationArgs final : public NavigationStartingArgs {
 public:
  explicit NavigationArgs(std::string uri) : uri_(std::move(uri)) {}
  Result<std::string> uri() override { return uri_; }
  Status put_cancel(bool cancel) override {
    cancel_ = cancel;
    return {};
  }
  bool cancelled() const { return cancel_; }

 private:
  std::string uri_;
  bool cancel_ = false;
};

// Nothing in WebKitGTK waits for a new-window request, so completing it has nothing to do.
class NoWaitDeferral final : public Deferral {
 public:
  Status complete() override { return {}; }
};

class NewWindowArgs final : public NewWindowRequestedArgs {
 public:
  explicit NewWindowArgs(std::string uri) : uri_(std::move(uri)) {}
  Result<std::string> uri() override { return uri_; }
  Status put_handled(bool) override { return {}; }  // WebKit opens nothing without a view from us
  Result<std::shared_ptr<Deferral>> get_deferral() override { return std::shared_ptr<Deferral>(std::make_shared<NoWaitDeferral>()); }
  Status put_new_window(const std::shared_ptr<WebView>& view) override {
    if (!view) return layer_error("no web view for the new window");
    return view->navigate(uri_);
  }

 private:
  std::string uri_;
};

class GtkWebSettings final : public WebSettings {
 public:
  explicit GtkWebSettings(std::shared_ptr<ViewCore> core) : core_(std::move(core)) {}
  Status put_zoom_control_enabled(bool enabled) override {
    TESSORA_TRY(core_->check_open());
    core_->zoom_enabled = enabled;
    return {};
  }
  Status put_status_bar_enabled(bool) override { return core_->check_open(); }  // WebKitGTK shows none
  Status put_dev_tools_enabled(bool enabled) override {
    TESSORA_TRY(core_->check_open());
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(core_->view), enabled);
    return {};
  }
  AcceleratorKeySettings* accelerator_keys() override { return nullptr; }  // WebKitGTK has none
  Status put_default_context_menus_enabled(bool enabled) override {
    TESSORA_TRY(core_->check_open());
    core_->context_menus = enabled;
    return {};
  }

 private:
  std::shared_ptr<ViewCore> core_;
};

class GtkWebView final : public WebView {
 public:
  explicit GtkWebView(std::shared_ptr<ViewCore> core) : core_(std::move(core)) {}
  Status navigate(const std::string& uri) override {
    TESSORA_TRY(core_->check_open());
    webkit_web_view_load_uri(core_->view, uri.c_str());
    return {};
  }
  Status navigate_to_string(const std::string& html) override {
    TESSORA_TRY(core_->check_open());
    webkit_web_view_load_html(core_->view, html.c_str(), "about:blank");
    return {};
  }
  Result<std::shared_ptr<WebSettings>> settings() override {
    TESSORA_TRY(core_->check_open());
    return std::shared_ptr<WebSettings>(std::make_shared<GtkWebSettings>(core_));
  }
  Status add_navigation_starting(NavigationStartingHandler handler) override {
    TESSORA_TRY(core_->check_open());
    core_->navigation_starting = std::move(handler);
    return {};
  }
  Status add_new_window_requested(NewWindowRequestedHandler handler) override {
    TESSORA_TRY(core_->check_open());
    core_->new_window_requested = std::move(handler);
    return {};
  }
  Status add_window_close_requested(WindowCloseRequestedHandler handler) override {
    TESSORA_TRY(core_->check_open());
    core_->close_requested = std::move(handler);
    return {};
  }
  Status add_web_message_received(WebMessageReceivedHandler) override {
    return core_->check_open();  // nothing in the program's pages posts messages to the host
  }

 private:
  std::shared_ptr<ViewCore> core_;
};

class GtkController final : public WebController {
 public:
  explicit GtkController(std::shared_ptr<ViewCore> core) : core_(std::move(core)) {}
  Result<std::shared_ptr<WebView>> core_webview() override {
    TESSORA_TRY(core_->check_open());
    return std::shared_ptr<WebView>(std::make_shared<GtkWebView>(core_));
  }
  Status put_bounds(Rect) override { return core_->check_open(); }  // the view fills its window
  Status put_is_visible(bool visible) override {
    TESSORA_TRY(core_->check_open());
    gtk_widget_set_visible(GTK_WIDGET(core_->view), visible);
    return {};
  }
  Status notify_parent_window_position_changed() override { return core_->check_open(); }
  Status move_focus() override {
    TESSORA_TRY(core_->check_open());
    gtk_widget_grab_focus(GTK_WIDGET(core_->view));
    return {};
  }
  Status close() override {
    core_->close();
    return {};
  }

 private:
  std::shared_ptr<ViewCore> core_;
};

// --- View signals -----------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* core = static_cast<ViewCore*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What WebKit cannot show would become a download: refused.
    if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;  // new windows: "create" decides
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NavigationArgs args(uri ? uri : "");
  auto handler = core->navigation_starting;  // a copy: the handler may close the view
  const Status decided = handler ? handler(args) : Status();
  if (decided && !args.cancelled()) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);  // a failing handler cancels too
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* core = static_cast<ViewCore*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto handler = core->new_window_requested;
  if (handler) (void)handler(std::make_shared<NewWindowArgs>(uri ? uri : ""));
  return nullptr;  // a pop-up is opened by the host, from its loop
}

void on_close(WebKitWebView*, gpointer data) {
  auto handler = static_cast<ViewCore*>(data)->close_requested;
  if (handler) (void)handler();
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  return static_cast<ViewCore*>(data)->context_menus ? FALSE : TRUE;
}

void zoom(ViewCore* core, int direction) {
  const double level = direction == 0 ? 1.0 : next_zoom(webkit_web_view_get_zoom_level(core->view), direction);
  webkit_web_view_set_zoom_level(core->view, level);
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* core = static_cast<ViewCore*>(data);
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (!core->zoom_enabled || modifiers != GDK_CONTROL_MASK) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_KP_Add:
      zoom(core, +1);
      return TRUE;
    case GDK_KEY_minus: case GDK_KEY_underscore: case GDK_KEY_KP_Subtract:
      zoom(core, -1);
      return TRUE;
    case GDK_KEY_0: case GDK_KEY_KP_0:
      zoom(core, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* core = static_cast<ViewCore*>(data);
  if (!core->zoom_enabled || !(event->state & GDK_CONTROL_MASK)) return FALSE;
  int direction = 0;
  if (event->direction == GDK_SCROLL_UP) direction = +1;
  if (event->direction == GDK_SCROLL_DOWN) direction = -1;
  if (event->direction == GDK_SCROLL_SMOOTH) direction = event->delta_y < 0 ? +1 : event->delta_y > 0 ? -1 : 0;
  if (direction != 0) zoom(core, direction);
  return TRUE;
}

void connect_view(ViewCore* core) {
  g_signal_connect(core->view, "decide-policy", G_CALLBACK(on_decide_policy), core);
  g_signal_connect(core->view, "create", G_CALLBACK(on_create), core);
  g_signal_connect(core->view, "close", G_CALLBACK(on_close), core);
  g_signal_connect(core->view, "context-menu", G_CALLBACK(on_context_menu), core);
  g_signal_connect(core->view, "key-press-event", G_CALLBACK(on_key_press), core);
  g_signal_connect(core->view, "scroll-event", G_CALLBACK(on_scroll), core);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

// --- Platform ---------------------------------------------------------------------------

class GtkEnvironment final : public WebEnvironment {
 public:
  GtkEnvironment(GtkPlatform* platform, WebKitWebContext* context) : platform_(platform), context_(context) {}
  ~GtkEnvironment() override {
    g_signal_handlers_disconnect_by_data(context_, this);
    g_object_unref(context_);
  }
  Status create_controller(WindowId window, ControllerCompletion done) override;

 private:
  GtkPlatform* platform_;
  WebKitWebContext* context_;
};

class GtkPlatform final : public Platform {
 public:
  GtkPlatform() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      signal_sources_.push_back(g_unix_signal_add(signal, &GtkPlatform::on_signal, this));
    }
  }

  ~GtkPlatform() override {
    for (guint id : signal_sources_) g_source_remove(id);
    const std::set<guint> pending = pending_;
    for (guint id : pending) g_source_remove(id);  // their closures are freed by the removal
    while (!windows_.empty()) destroy_window(windows_.begin()->first);
    for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  }

  Result<Message> pump_message() override {
    if (!quit_) g_main_context_iteration(nullptr, TRUE);
    if (std::exchange(quit_, false)) return Message::Quit;
    return Message::Dispatched;
  }

  void post_quit() override {
    quit_ = true;
    g_main_context_wakeup(nullptr);
  }

  Result<WindowId> create_window(const std::string& title, Rect rect) override {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!widget) return layer_error("GTK could not create a window");
    const WindowId id = next_window_++;
    auto& record = windows_[id];
    record.widget = widget;
    record.link = std::make_unique<WindowLink>(WindowLink{this, id});
    gtk_window_set_title(GTK_WINDOW(widget), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(widget), rect.width(), rect.height());
    gtk_window_move(GTK_WINDOW(widget), rect.left, rect.top);
    WindowLink* link = record.link.get();
    g_signal_connect(widget, "delete-event", G_CALLBACK(&GtkPlatform::on_delete), link);
    g_signal_connect(widget, "configure-event", G_CALLBACK(&GtkPlatform::on_configure), link);
    g_signal_connect(widget, "window-state-event", G_CALLBACK(&GtkPlatform::on_window_state), link);
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(&GtkPlatform::on_focus_in), link);
    g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(&GtkPlatform::on_scale_factor), link);
    gtk_widget_realize(widget);  // so that it has its X11 id before it is shown
    return id;
  }

  void set_window_proc(WindowId window, WindowProc proc) override {
    auto* record = find(window);
    if (!record) return;
    const bool installed = static_cast<bool>(proc);
    record->proc = std::move(proc);
    if (installed) apply_min_size(window);
  }

  void destroy_window(WindowId window) override {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    GtkWidget* widget = it->second.widget;
    g_signal_handlers_disconnect_by_data(widget, it->second.link.get());
    windows_.erase(it);
    gtk_widget_destroy(widget);
  }

  void show_window(WindowId window) override {
    if (auto* record = find(window)) gtk_window_present(GTK_WINDOW(record->widget));
  }

  void set_window_pos(WindowId window, Rect rect) override {
    auto* record = find(window);
    if (!record) return;
    gtk_window_move(GTK_WINDOW(record->widget), rect.left, rect.top);
    gtk_window_resize(GTK_WINDOW(record->widget), std::max(1, rect.width()), std::max(1, rect.height()));
  }

  Rect client_rect(WindowId window) override {
    auto* record = find(window);
    if (!record) return {};
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(record->widget), &width, &height);
    return {0, 0, width, height};
  }

  int window_dpi(WindowId) override { return 96; }
  Rect adjust_window_rect(Rect client, int) override { return client; }  // the window manager adds its frame

  bool post_wake(WindowId window) override {
    if (!find(window)) return false;
    post([] {});
    return true;
  }

  bool post_close(WindowId window) override {
    if (!find(window)) return false;
    post([this, window] { deliver(window, CloseEvent{}); });
    return true;
  }

  std::uint64_t native_handle(WindowId window) override {
    auto* record = find(window);
    if (!record) return 0;
    GdkWindow* gdk_window = gtk_widget_get_window(record->widget);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return 0;
    return gdk_x11_window_get_xid(gdk_window);
  }

  Point cursor_pos() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return {x, y};
  }

  Rect work_area_at(Point point) override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, point.x, point.y) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return {0, 0, 1024, 768};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {area.x, area.y, area.x + area.width, area.y + area.height};
  }

  Size icon_size(WindowId window, IconKind kind, int) override {
    auto* record = find(window);
    const int scale = record ? std::max(1, gtk_widget_get_scale_factor(record->widget)) : 1;
    const int side = (kind == IconKind::Small ? 16 : 32) * scale;
    return {side, side};
  }

  std::shared_ptr<Icon> load_icon(std::string_view png, Size size) override {
    if (png.empty() || size.width <= 0 || size.height <= 0) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
                      gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) g_object_ref(pixbuf);
    if (!read) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    if (!pixbuf) return nullptr;
    if (gdk_pixbuf_get_width(pixbuf) != size.width || gdk_pixbuf_get_height(pixbuf) != size.height) {
      GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, size.width, size.height, GDK_INTERP_BILINEAR);
      g_object_unref(pixbuf);
      if (!scaled) return nullptr;
      pixbuf = scaled;
    }
    return std::make_shared<PixbufIcon>(pixbuf);
  }

  void set_icon(WindowId window, IconKind kind, const std::shared_ptr<Icon>& icon) override {
    auto* record = find(window);
    if (!record) return;
    record->icons[kind == IconKind::Small ? 0 : 1] = icon;
    GList* list = nullptr;
    for (const auto& held : record->icons) {
      if (auto* pixbuf_icon = dynamic_cast<PixbufIcon*>(held.get())) list = g_list_append(list, pixbuf_icon->pixbuf());
    }
    gtk_window_set_icon_list(GTK_WINDOW(record->widget), list);
    g_list_free(list);
  }

  void show_error(WindowId owner, const std::string& caption, const std::string& text) override {
    auto* record = find(owner);
    GtkWidget* dialog = gtk_message_dialog_new(record ? GTK_WINDOW(record->widget) : nullptr,
                                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }

  Status create_environment(const std::string& folder, EnvironmentCompletion done) override {
    const std::string cache = folder + "/cache", cookies = folder + "/cookies.sqlite";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    if (!manager) return layer_error("WebKitGTK could not keep its data in " + folder);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);  // one local page: small caches
    auto environment = std::make_shared<GtkEnvironment>(this, context);
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), environment.get());
    post([done = std::move(done), environment] { done(std::shared_ptr<WebEnvironment>(environment)); });
    return {};
  }

  // --- for the environment ---
  GtkWidget* widget_of(WindowId window) {
    auto* record = find(window);
    return record ? record->widget : nullptr;
  }

  // Runs `job` from the loop, once.
  void post(std::function<void()> job) {
    auto* posted = new Posted{this, std::move(job), 0};
    posted->id = g_idle_add_full(G_PRIORITY_DEFAULT, &Posted::run, posted, &Posted::free);
    pending_.insert(posted->id);
  }

 private:
  struct WindowLink {
    GtkPlatform* platform;
    WindowId id;
  };
  struct WindowRecord {
    GtkWidget* widget = nullptr;
    WindowProc proc;
    std::array<std::shared_ptr<Icon>, 2> icons;
    std::unique_ptr<WindowLink> link;
    GdkRectangle last{};  // the last configured position and size
    bool configured = false;
  };
  struct Posted {
    GtkPlatform* platform;
    std::function<void()> job;
    guint id;
    static gboolean run(gpointer data) {
      auto job = std::move(static_cast<Posted*>(data)->job);
      if (job) job();
      return G_SOURCE_REMOVE;
    }
    static void free(gpointer data) {
      auto* posted = static_cast<Posted*>(data);
      posted->platform->pending_.erase(posted->id);
      delete posted;
    }
  };

  WindowRecord* find(WindowId window) {
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : &it->second;
  }

  // Calls the window's procedure with no reference into the table held across the call.
  bool deliver(WindowId window, const WindowEvent& event) {
    auto* record = find(window);
    if (!record || !record->proc) return false;
    WindowProc proc = record->proc;
    return proc(event);
  }

  void apply_min_size(WindowId window) {
    Size min{};
    if (!deliver(window, MinSizeEvent{&min}) || min.width <= 0 || min.height <= 0) return;
    auto* record = find(window);
    if (!record) return;
    GdkGeometry geometry{};
    geometry.min_width = min.width;
    geometry.min_height = min.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(record->widget), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }

  static gboolean on_signal(gpointer data) {
    static_cast<GtkPlatform*>(data)->post_quit();
    return G_SOURCE_CONTINUE;
  }
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* link = static_cast<WindowLink*>(data);
    link->platform->deliver(link->id, CloseEvent{});
    return TRUE;  // never destroyed by GTK itself
  }
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* link = static_cast<WindowLink*>(data);
    auto* record = link->platform->find(link->id);
    if (!record) return FALSE;
    const GdkRectangle now{event->x, event->y, event->width, event->height};
    const bool first = !std::exchange(record->configured, true);
    const bool moved = first || now.x != record->last.x || now.y != record->last.y;
    const bool resized = first || now.width != record->last.width || now.height != record->last.height;
    record->last = now;
    const WindowId id = link->id;
    GtkPlatform* platform = link->platform;
    if (moved) platform->deliver(id, MoveEvent{});
    if (resized) platform->deliver(id, SizeEvent{false});
    return FALSE;
  }
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* link = static_cast<WindowLink*>(data);
    if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
      link->platform->deliver(link->id, SizeEvent{(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0});
    }
    return FALSE;
  }
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* link = static_cast<WindowLink*>(data);
    link->platform->deliver(link->id, FocusEvent{});
    return FALSE;
  }
  static void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
    auto* link = static_cast<WindowLink*>(data);
    GtkPlatform* platform = link->platform;
    const WindowId id = link->id;
    auto* record = platform->find(id);
    if (!record) return;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(record->widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(record->widget), &width, &height);
    platform->deliver(id, DpiChangedEvent{96, {x, y, x + width, y + height}});
    platform->apply_min_size(id);
  }

  std::map<WindowId, WindowRecord> windows_;
  WindowId next_window_ = 1;
  bool quit_ = false;
  std::vector<guint> signal_sources_;
  std::set<guint> pending_;
};

Status GtkEnvironment::create_controller(WindowId window, ControllerCompletion done) {
  GtkWidget* widget = platform_->widget_of(window);
  if (!widget) return layer_error("the window for the web view has gone");
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
  g_object_ref_sink(view);
  auto core = std::make_shared<ViewCore>(platform_, view);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Every window.open reaches the new-window rule, as it would in a browser without a pop-up
  // blocker; the rule lets only the application's own page through.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  connect_view(core.get());
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  auto controller = std::make_shared<GtkController>(core);
  platform_->post([done = std::move(done), controller] { done(std::shared_ptr<WebController>(controller)); });
  return {};
}

// Whether the machine has a GPU that WebKit can render with.
bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) found = found || g_str_has_prefix(name, "renderD");
  g_dir_close(dir);
  return found;
}

Result<std::unique_ptr<Platform>> open_layer() {
  // Without a GPU render node (software rendering: virtual machines, remote sessions, Xvfb)
  // WebKit's DMA-BUF renderer can only fall back to shared-memory buffers; its older path
  // draws the same pages as fast with about 70 MB less (bench/window). A value the user set
  // is kept. (Set before WebKit reads it, while the program's other threads wait idle.)
  if (!has_render_node()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  static const bool named = (g_set_prgname("tessora"), true);  // once per process, as GLib wants
  (void)named;
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return layer_error("no display: DISPLAY is not set");
    return layer_error(std::string("cannot open the display ") + (x11 && *x11 ? x11 : wayland));
  }
  return std::unique_ptr<Platform>(std::make_unique<GtkPlatform>());
}

}  // namespace
}  // namespace tessora::desktop

extern "C" __attribute__((visibility("default"))) const tessora::desktop::LayerTable* tessora_webview_layer() {
  static const tessora::desktop::LayerTable table{tessora::desktop::kLayerVersion, &tessora::desktop::open_layer};
  return &table;
}
