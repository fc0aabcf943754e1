// What the window host needs of the windowing system and of the web view, as a small layer
// of its own. The program carries one implementation on GTK 3 and WebKitGTK 4.1 in a shared
// library (libtessora-webview.so) that it loads at run time, so that the program itself links
// neither; the tests drive a simulated one.
//
// Everything here is used on the one thread that runs the message loop. Handles are plain
// numbers (a window that has gone simply ignores what is sent to it); objects are shared
// pointers, released when the last holder lets go. Calls return a Status where the toolkit can
// refuse them, and the host decides what a refusal means.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"

namespace tessora::desktop {

// The library's file name, its one C entry point and the interface version it must report.
// Raise the version with every change to this file: a library built against another version
// is refused, never called.
inline constexpr const char* kLayerFileName = "libtessora-webview.so";
inline constexpr const char* kLayerEntryName = "tessora_webview_layer";
inline constexpr std::uint32_t kLayerVersion = 1;

struct Point {
  std::int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  std::int32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// Screen or client coordinates, right and bottom exclusive.
struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

using WindowId = std::uint64_t;  // 0 is no window

// What a window tells its procedure. The procedure answers true when it handled the event;
// otherwise the layer does its default (which for a close request is nothing: windows go
// away only through Platform::destroy_window).
struct MoveEvent {};
struct SizeEvent {
  bool minimised = false;
};
struct FocusEvent {};
struct CloseEvent {};
// Asks for the smallest window size the user may drag to; the procedure writes it.
struct MinSizeEvent {
  Size* min_track_size = nullptr;
};
// The window's DPI changed (on GTK: its scale factor); `suggested` is where it should go.
struct DpiChangedEvent {
  int dpi = 96;
  Rect suggested;
};
using WindowEvent = std::variant<MoveEvent, SizeEvent, FocusEvent, CloseEvent, MinSizeEvent, DpiChangedEvent>;
using WindowProc = std::function<bool(const WindowEvent&)>;

enum class IconKind { Small, Big };

class Icon {
 public:
  virtual ~Icon() = default;
};

class WebView;

// --- Web view events --------------------------------------------------------------------

class NavigationStartingArgs {
 public:
  virtual ~NavigationStartingArgs() = default;
  virtual Result<std::string> uri() = 0;
  virtual Status put_cancel(bool cancel) = 0;
};

// Keeps a new-window request open until completed; dropping it uncompleted abandons it.
class Deferral {
 public:
  virtual ~Deferral() = default;
  virtual Status complete() = 0;
};

class NewWindowRequestedArgs {
 public:
  virtual ~NewWindowRequestedArgs() = default;
  virtual Result<std::string> uri() = 0;
  // Handled: the web view opens no window of its own.
  virtual Status put_handled(bool handled) = 0;
  // A deferral, or a null pointer when the view offers none.
  virtual Result<std::shared_ptr<Deferral>> get_deferral() = 0;
  // The view that shows the request; the layer loads the requested URI into it.
  virtual Status put_new_window(const std::shared_ptr<WebView>& view) = 0;
};

class WebMessageArgs {
 public:
  virtual ~WebMessageArgs() = default;
  virtual Result<std::string> source() = 0;
  virtual Result<std::string> web_message_as_json() = 0;
};

// A handler's failure goes back to the layer, which then takes the safe choice (a navigation
// whose handler failed is cancelled).
using NavigationStartingHandler = std::function<Status(NavigationStartingArgs&)>;
using NewWindowRequestedHandler = std::function<Status(const std::shared_ptr<NewWindowRequestedArgs>&)>;
using WindowCloseRequestedHandler = std::function<Status()>;
using WebMessageReceivedHandler = std::function<Status(WebMessageArgs&)>;

// --- Web view objects -------------------------------------------------------------------

// Offered only by toolkits that have browser accelerator keys of their own.
class AcceleratorKeySettings {
 public:
  virtual ~AcceleratorKeySettings() = default;
  virtual Status put_browser_accelerator_keys_enabled(bool enabled) = 0;
};

class WebSettings {
 public:
  virtual ~WebSettings() = default;
  virtual Status put_zoom_control_enabled(bool enabled) = 0;
  virtual Status put_status_bar_enabled(bool enabled) = 0;
  virtual Status put_dev_tools_enabled(bool enabled) = 0;
  // Null when the toolkit has no such setting.
  virtual AcceleratorKeySettings* accelerator_keys() = 0;
  virtual Status put_default_context_menus_enabled(bool enabled) = 0;
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual Status navigate(const std::string& uri) = 0;
  // Shows inline HTML; the document's address is "about:blank".
  virtual Status navigate_to_string(const std::string& html) = 0;
  virtual Result<std::shared_ptr<WebSettings>> settings() = 0;
  // Handlers stay registered until the view is closed.
  virtual Status add_navigation_starting(NavigationStartingHandler handler) = 0;
  virtual Status add_new_window_requested(NewWindowRequestedHandler handler) = 0;
  virtual Status add_window_close_requested(WindowCloseRequestedHandler handler) = 0;
  virtual Status add_web_message_received(WebMessageReceivedHandler handler) = 0;
};

// The web view as it sits in its window.
class WebController {
 public:
  virtual ~WebController() = default;
  virtual Result<std::shared_ptr<WebView>> core_webview() = 0;
  virtual Status put_bounds(Rect bounds) = 0;
  virtual Status put_is_visible(bool visible) = 0;
  virtual Status notify_parent_window_position_changed() = 0;
  virtual Status move_focus() = 0;
  // Takes the view out of its window; the view answers nothing afterwards.
  virtual Status close() = 0;
};

// A completion arrives later, from the message loop; success with a null object means the
// toolkit delivered none.
using ControllerCompletion = std::function<void(Result<std::shared_ptr<WebController>>)>;

class WebEnvironment {
 public:
  virtual ~WebEnvironment() = default;
  // Puts a new web view into the window. A failure to start is returned; later ones arrive
  // through the completion.
  virtual Status create_controller(WindowId window, ControllerCompletion done) = 0;
};

using EnvironmentCompletion = std::function<void(Result<std::shared_ptr<WebEnvironment>>)>;

// --- The windowing system ---------------------------------------------------------------

class Platform {
 public:
  virtual ~Platform() = default;

  // The message loop: waits for one message and dispatches it (handlers, completions and
  // window procedures run inside). Quit once after post_quit.
  enum class Message { Dispatched, Quit };
  virtual Result<Message> pump_message() = 0;
  virtual void post_quit() = 0;

  // Creates a hidden top-level window at `rect` (screen coordinates).
  virtual Result<WindowId> create_window(const std::string& title, Rect rect) = 0;
  // Installs the window procedure; an empty one leaves every event to the default.
  virtual void set_window_proc(WindowId window, WindowProc proc) = 0;
  virtual void destroy_window(WindowId window) = 0;
  virtual void show_window(WindowId window) = 0;
  virtual void set_window_pos(WindowId window, Rect rect) = 0;
  virtual Rect client_rect(WindowId window) = 0;
  virtual int window_dpi(WindowId window) = 0;
  // The window rectangle that holds `client` at that DPI.
  virtual Rect adjust_window_rect(Rect client, int dpi) = 0;
  // Make the loop run its after-message steps soon; false when the window has gone.
  virtual bool post_wake(WindowId window) = 0;
  // Deliver a CloseEvent to the window from the loop.
  virtual bool post_close(WindowId window) = 0;
  // The window's X11 id (what dialogs of other programs take as their parent), or 0.
  virtual std::uint64_t native_handle(WindowId window) = 0;

  virtual Point cursor_pos() = 0;
  // The work area of the monitor holding `point` (the primary one when none does).
  virtual Rect work_area_at(Point point) = 0;

  virtual Size icon_size(WindowId window, IconKind kind, int dpi) = 0;
  // Decodes a PNG image at `size`; null when it cannot.
  virtual std::shared_ptr<Icon> load_icon(std::string_view png, Size size) = 0;
  virtual void set_icon(WindowId window, IconKind kind, const std::shared_ptr<Icon>& icon) = 0;

  // A modal error box over `owner` (0: none).
  virtual void show_error(WindowId owner, const std::string& caption, const std::string& text) = 0;

  // The web view environment, keeping its profile (cookies, storage, caches) in the folder.
  virtual Status create_environment(const std::string& user_data_folder, EnvironmentCompletion done) = 0;
};

// What the library's entry point returns. `version` comes first and is read before anything
// else is touched; `open` initialises the toolkit (without a display it fails, saying why).
struct LayerTable {
  std::uint32_t version;
  Result<std::unique_ptr<Platform>> (*open)();
};

using LayerEntry = const LayerTable* (*)();

}  // namespace tessora::desktop
