/*
 * Holds the main window's id in one atomic; release stores pair with acquire loads, and zero means
 * no window.
 */
#include <atomic>

#include "desktop/window.hpp"

namespace tessora::desktop {

namespace {
std::atomic<std::uint64_t> main_window{0};
}

std::uint64_t main_window_handle() { return main_window.load(std::memory_order_acquire); }

void set_main_window_handle(std::uint64_t id) { main_window.store(id, std::memory_order_release); }

void clear_main_window_handle() { set_main_window_handle(0); }

}  // namespace tessora::desktop
