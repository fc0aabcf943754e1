// The window host behind DesktopWindow: creation step by step on a layer, the web view
// windows, the rules their handlers apply, pop-up windows and the message loop. Tests drive it
// on a simulated layer.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "desktop/platform.hpp"
#include "desktop/webview_loader.hpp"
#include "desktop/window.hpp"
#include "desktop/window_frame.hpp"

namespace tessora::desktop {

// Said when the toolkit cannot be loaded or started, or gives no web view environment; a line
// feed and the cause follow.
inline constexpr const char* kWebKitUnavailable = "WebKitGTK 초기화 실패. WebKitGTK 4.1 설치 상태를 확인하세요.";

// The layer as loaded: the library (none for a layer linked in) and the toolkit it opened.
// The platform goes before the library.
struct LoadedLayer {
  std::optional<WebViewLoader> loader;
  std::unique_ptr<Platform> platform;
};
using LayerLoad = std::function<Result<LoadedLayer>()>;

// Loads libtessora-webview.so (appended to the program or beside it), checks its version and
// opens the toolkit. Tests name another program file to take the library from.
Result<LoadedLayer> load_webkit_layer(const std::function<Result<WebViewLoader>()>& load_library = &WebViewLoader::load);

// One web view in its window. Declared so that they go in the order they must: the view, then
// the frame (which closes the web view and destroys the window), then the flag.
struct ViewWindow {
  std::shared_ptr<bool> first_inline;  // set until the first navigation of inline content
  std::shared_ptr<WindowFrame> frame;
  std::shared_ptr<WebView> view;
};

struct PendingNewWindow {
  std::shared_ptr<NewWindowRequestedArgs> args;
  std::shared_ptr<Deferral> deferral;
};
using NewWindowQueue = std::deque<PendingNewWindow>;
using WebMessageQueue = std::deque<std::string>;

// Opens a window with a web view in it: the frame, the controller, the settings in their order
// and the four handlers. `web_messages` is given only for inline content.
Result<ViewWindow> open_webview_frame(Platform& platform, WebEnvironment& environment, const WindowOptions& size,
                                      const std::string& title, const std::string& app_url,
                                      const std::shared_ptr<NewWindowQueue>& new_windows,
                                      const std::shared_ptr<WebMessageQueue>& web_messages, bool zoom_enabled);

class WindowHost final : public DesktopWindow {
 public:
  // Every step in order; a failure undoes the steps before it in reverse.
  static Result<std::unique_ptr<WindowHost>> create(const LayerLoad& load_layer, const WindowOptions& options,
                                                    const WindowContent& content, bool zoom_enabled);
  ~WindowHost() override;

  Status run() override;

  // Opens a window for each queued new-window request.
  void open_requested_windows();
  // An error box over the main window, captioned with its title.
  void show_error(const std::string& text);

  std::size_t popup_count() const { return popups_.size(); }

 private:
  WindowHost() = default;
  Status loop();
  void close_requested_popups();
  void drop();

  std::optional<WebViewLoader> loader_;
  std::unique_ptr<Platform> platform_;
  std::shared_ptr<WebEnvironment> environment_;
  std::string app_url_;
  ViewWindow main_;
  std::shared_ptr<NewWindowQueue> new_windows_;
  std::shared_ptr<WebMessageQueue> web_messages_;
  WindowOptions options_;
  std::optional<WindowOptions> popup_options_;  // none: the main window's, with a derived title
  std::vector<ViewWindow> popups_;
  bool zoom_enabled_ = true;
};

}  // namespace tessora::desktop
