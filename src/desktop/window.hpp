// The native window that shows the editor. The host creates one on the main thread and runs
// its message loop until the main window closes.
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

// The X11 id of the shown main window, or 0 when there is none. Native dialogs attach to it
// (they run on other threads, hence the atomic behind these two).
std::uint64_t main_window_handle();
void set_main_window_handle(std::uint64_t id);

class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;

  // Must be called on the thread that will run the message loop.
  static Result<std::unique_ptr<DesktopWindow>> create(const WindowOptions& options, const WindowContent& content,
                                                       bool zoom_enabled);

  // The message loop; returns when the main window has closed.
  virtual Status run() = 0;
};

}  // namespace tessora::desktop
