/*
 * Turns logical sizes and DPI into window rectangles, picks a PNG image out of an icon file, and
 * answers the events of a window that holds one web view. Creation starts from a small provisional
 * window, because the DPI that sizes the real one is read from an existing window. From then on
 * events arrive in handle(), which settles close, minimum-size and DPI events itself and passes
 * moves, sizes and focus to the controller once one is set. A close request waits as a flag until
 * the message loop collects it with take_close_request().
 */
#include "desktop/window_frame.hpp"

#include <algorithm>
#include <utility>

#include "tessora_web.hpp"

namespace tessora::desktop {

namespace {

int at_least_logical(int dpi) { return std::max(dpi, kLogicalDpi); }

// Nothing here checks bounds, so the caller makes sure that at + width lies inside the view, and
// width is at most 4. The unsigned cast keeps bytes from 0x80 up from sign-extending over the
// higher bits.
std::uint32_t read_le(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

}  // namespace

// The product is taken in 64 bits so that a large length cannot overflow before the division. For
// example, 2 at 120 dpi gives (240 + 48) / 96 = 3.
std::int32_t scale_for_dpi(std::int32_t logical, int dpi) {
  return static_cast<std::int32_t>((std::int64_t(logical) * at_least_logical(dpi) + kLogicalDpi / 2) / kLogicalDpi);
}

Rect scaled_client_rect(std::int32_t width, std::int32_t height, int dpi) {
  return {0, 0, scale_for_dpi(width, dpi), scale_for_dpi(height, dpi)};
}

// An 800 by 600 window in a 1920 by 1040 area at the origin lands at (560, 220); one larger than
// the area is cut to it and gets offset 0.
Rect place_in_work_area(Rect work, Size window) {
  const std::int32_t w = std::min(window.width, work.width());
  const std::int32_t h = std::min(window.height, work.height());
  const std::int32_t x = work.left + (work.width() - w) / 2;
  const std::int32_t y = work.top + (work.height() - h) / 2;
  return {x, y, x + w, y + h};
}

std::string_view pick_icon_image(std::string_view ico, std::int32_t size) {
  if (ico.size() < 6 || read_le(ico, 0, 2) != 0 || read_le(ico, 2, 2) != 1) return {};
  const std::size_t count = read_le(ico, 4, 2);
  std::string_view best;
  std::int32_t best_size = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    // A directory cut short ends the search, but an image found before that point is still
    // returned.
    if (entry + 16 > ico.size()) break;
    std::int32_t width = static_cast<unsigned char>(ico[entry]);
    // The width field is one byte, so the ICO format writes 256 as 0.
    if (width == 0) width = 256;
    const std::uint32_t length = read_le(ico, entry + 8, 4), offset = read_le(ico, entry + 12, 4);
    // The offset is tested first so that the subtraction cannot wrap; an entry pointing outside
    // the file is skipped and the search goes on.
    if (offset > ico.size() || length > ico.size() - offset) continue;
    std::string_view image = ico.substr(offset, length);
    if (image.size() < 8 || image.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) continue;
    // Prefer the smallest image at least as large as asked, else the largest below it.
    const bool better = best.empty() ||
                        (best_size < size ? width > best_size : (width >= size && width < best_size));
    // Asked for 32 with widths 16, 48 and 256, the loop takes 16, replaces it with 48, and keeps
    // that.
    if (better) {
      best = image;
      best_size = width;
    }
  }
  return best;
}

Result<std::shared_ptr<WindowFrame>> WindowFrame::create(Platform& platform, const std::string& title,
                                                         std::int32_t width, std::int32_t height,
                                                         std::int32_t min_width, std::int32_t min_height) {
  const Rect work = platform.work_area_at(platform.cursor_pos());
  auto window = platform.create_window(title, {work.left, work.top, work.left + 100, work.top + 100});
  if (!window) return std::move(window).error();

  std::shared_ptr<WindowFrame> frame(new WindowFrame(platform, *window, min_width, min_height));
  WindowFrame* raw = frame.get();  // the procedure is taken off again before the frame goes
  // Capturing the shared pointer instead would let the stored procedure keep its own frame alive.
  platform.set_window_proc(*window, [raw](const WindowEvent& event) { return raw->handle(event); });

  frame->update_icons(platform.window_dpi(*window));
  const int dpi = at_least_logical(platform.window_dpi(*window));
  const Rect outer = platform.adjust_window_rect(scaled_client_rect(width, height, dpi), dpi);
  platform.set_window_pos(*window, place_in_work_area(work, {outer.width(), outer.height()}));
  return frame;
}

WindowFrame::~WindowFrame() {
  // The procedure goes first, so events raised by the closing and destroying below cannot reach a
  // frame that is being torn down. The icons are released after the window that uses them.
  platform_.set_window_proc(window_, {});
  if (auto controller = std::move(controller_)) (void)controller->close();
  platform_.destroy_window(window_);
  small_icon_.reset();
  big_icon_.reset();
}

void WindowFrame::set_controller(std::shared_ptr<WebController> controller) {
  controller_ = std::move(controller);
  fit_controller();
}

void WindowFrame::fit_controller() {
  auto controller = controller_;  // a call may come back into this frame
  if (!controller) return;
  Rect bounds = platform_.client_rect(window_);
  const int dpi = platform_.window_dpi(window_);
  // Limiting the top to the bottom edge gives a very low client area an empty rectangle, not an
  // inverted one.
  bounds.top = std::min(bounds.bottom, bounds.top + scale_for_dpi(top_inset_, dpi));
  (void)controller->put_bounds(bounds);
}

void WindowFrame::update_icons(int dpi) {
  const std::string_view ico = web::app_icon();
  for (IconKind kind : {IconKind::Small, IconKind::Big}) {
    const Size size = platform_.icon_size(window_, kind, dpi);
    auto icon = platform_.load_icon(pick_icon_image(ico, std::max(size.width, size.height)), size);
    if (!icon) continue;  // the previous icon stays
    // The window receives the new icon before the assignment below lets go of the old one.
    platform_.set_icon(window_, kind, icon);
    (kind == IconKind::Small ? small_icon_ : big_icon_) = std::move(icon);
  }
}

bool WindowFrame::take_close_request() { return std::exchange(close_requested_, false); }

bool WindowFrame::handle(const WindowEvent& event) {
  if (std::holds_alternative<CloseEvent>(event)) {
    close_requested_ = true;
    // The wake makes the loop's message wait return, so that it looks at the flag promptly.
    platform_.post_wake(window_);
    return true;
  }
  if (const auto* query = std::get_if<MinSizeEvent>(&event)) {
    const int dpi = at_least_logical(platform_.window_dpi(window_));
    const Rect outer = platform_.adjust_window_rect(scaled_client_rect(min_width_, min_height_, dpi), dpi);
    if (query->min_track_size) *query->min_track_size = {outer.width(), outer.height()};
    return true;
  }
  if (const auto* changed = std::get_if<DpiChangedEvent>(&event)) {
    update_icons(changed->dpi);
    platform_.set_window_pos(window_, changed->suggested);
    return true;
  }
  // The rest is for the web view, once there is one. The reference keeps it alive through a
  // call that comes back into this frame.
  auto controller = controller_;
  if (!controller) return false;
  if (std::holds_alternative<MoveEvent>(event)) {
    (void)controller->notify_parent_window_position_changed();
  } else if (const auto* size = std::get_if<SizeEvent>(&event)) {
    fit_controller();
    (void)controller->put_is_visible(!size->minimised);
  } else if (std::holds_alternative<FocusEvent>(event)) {
    (void)controller->move_focus();
  }
  return false;
}

}  // namespace tessora::desktop
