// One top-level window that holds one web view: sized in logical pixels for its monitor's DPI,
// centred in the work area under the mouse, kept above a minimum size, its icons following the
// DPI, and a close request turned into a flag for the message loop instead of a destroyed
// window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "desktop/platform.hpp"

namespace tessora::desktop {

inline constexpr int kLogicalDpi = 96;

// A logical length in pixels at `dpi` (taken as at least 96), rounding half up.
std::int32_t scale_for_dpi(std::int32_t logical, int dpi);

// The client rectangle (0, 0, width, height) of a logical size at `dpi`.
Rect scaled_client_rect(std::int32_t width, std::int32_t height, int dpi);

// A window of `window_size` placed in `work_area`: no larger than the area, centred in it.
Rect place_in_work_area(Rect work_area, Size window_size);

class WindowFrame {
 public:
  // Creates the window hidden, centred in the work area under the mouse pointer, with the
  // client area width by height logical pixels (less where the work area is smaller).
  static Result<std::shared_ptr<WindowFrame>> create(Platform& platform, const std::string& title,
                                                     std::int32_t width, std::int32_t height,
                                                     std::int32_t min_width, std::int32_t min_height);
  // Takes the procedure off the window, closes the web view and destroys the window.
  ~WindowFrame();
  WindowFrame(const WindowFrame&) = delete;
  WindowFrame& operator=(const WindowFrame&) = delete;

  WindowId window() const { return window_; }

  // Keeps the controller (closing none: the earlier one is only released) and fits it.
  void set_controller(std::shared_ptr<WebController> controller);
  // The controller's bounds follow the client area.
  void fit_controller();
  // Loads the application icon at the sizes of `dpi` and gives it to the window.
  void update_icons(int dpi);
  // Whether a close was requested since the last call; clears the request.
  bool take_close_request();

  // The window procedure.
  bool handle(const WindowEvent& event);

 private:
  WindowFrame(Platform& platform, WindowId window, std::int32_t min_width, std::int32_t min_height)
      : platform_(platform), window_(window), min_width_(min_width), min_height_(min_height) {}

  Platform& platform_;
  WindowId window_;
  std::shared_ptr<WebController> controller_;
  std::shared_ptr<Icon> small_icon_, big_icon_;
  std::int32_t min_width_, min_height_;
  std::int32_t top_inset_ = 0;  // logical pixels kept free above the web view; none here
  bool close_requested_ = false;
};

// The image of an ICO file closest to `size` pixels (the smallest at least as large, else the
// largest), as the PNG bytes stored in it; empty when the file holds no PNG image.
std::string_view pick_icon_image(std::string_view ico, std::int32_t size);

}  // namespace tessora::desktop
