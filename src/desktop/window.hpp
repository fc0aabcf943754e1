// The native window that shows the editor. The host creates one on the main thread and runs
// its message loop until the main window closes. The window lives in a GTK 3 and WebKitGTK 4.1
// layer that the program loads at run time (desktop/platform.hpp), so that everything else
// runs without those libraries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace tessora::desktop {

struct WindowOptions {
  std::string app_name;  // also names the per-user data folders
  std::string title;
  std::int32_t width = 0, height = 0;          // logical pixels
  std::int32_t min_width = 0, min_height = 0;  // logical pixels
};

// What the main window shows: a URL to navigate to, or inline HTML.
struct WindowContent {
  enum class Kind { Url, Html };
  Kind kind = Kind::Url;
  std::string text;

  static WindowContent url(std::string u) { return {Kind::Url, std::move(u)}; }
  static WindowContent html(std::string h) { return {Kind::Html, std::move(h)}; }
};

class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;

  // Must be called on the thread that will run the message loop. Shows the main window.
  static Result<std::unique_ptr<DesktopWindow>> create(const WindowOptions& options, const WindowContent& content,
                                                       bool zoom_enabled);

  // The message loop; returns when the main window has closed (or the process was asked to
  // quit), after every window, the web views and the toolkit's objects have been released.
  virtual Status run() = 0;
};

// The main window's X11 id, or 0 when there is none: the parent that dialogs of other
// programs take. The window host sets it when the main window is shown and clears it before
// the window goes; dialogs on other threads read it (hence an atomic behind these).
std::uint64_t main_window_handle();
void set_main_window_handle(std::uint64_t id);
void clear_main_window_handle();

}  // namespace tessora::desktop
