// A simulated window layer for the window host's tests: windows on monitors with their DPI and
// work areas, a mouse pointer, a message queue, web views whose pages the test drives, a
// journal of every call the host makes, and a failure that can be injected into any call.
//
// The simulation behaves like a desktop whose window frames have borders: the window
// rectangle is the client rectangle plus a frame scaled for the DPI, and moving or sizing a
// window sends it its move and size events at once, from inside the call.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/platform.hpp"

namespace tessora::desktop::sim {

struct Monitor {
  Rect area;
  Rect work;
  int dpi = 96;
};

struct SimWindow {
  std::string title;
  Rect rect;
  bool visible = false;
  WindowProc proc;
  Size small_icon, big_icon;  // the sizes of the icons set
};

// What the page of one view does and what the host did to it.
struct ViewState {
  WindowId window = 0;
  std::string uri;  // the address shown
  bool closed = false;
  bool visible = true;
  Rect bounds;
  int focused = 0;
  int position_notices = 0;
  NavigationStartingHandler navigation_starting;
  NewWindowRequestedHandler new_window_requested;
  WindowCloseRequestedHandler close_requested;
  WebMessageReceivedHandler web_message_received;
};

// One new-window request as the view saw it.
struct NewWindowRecord {
  std::string uri;
  bool handled = false;
  bool deferral_taken = false;
  bool completed = false;
  WindowId shown_in = 0;  // the window whose view was handed over
};

class World {
 public:
  World();

  // --- what the test sets up ---
  std::vector<Monitor> monitors;
  Point cursor{100, 100};
  bool offers_accelerator_keys = true;
  // Calls (by their journal name) that fail from now on; see the .cpp for the names.
  std::set<std::string> faults;
  // The user's next actions, one taken whenever the message queue is empty.
  std::deque<std::function<void()>> user;
  // Called with every journal entry of a call, before the call does anything else.
  std::function<void(const std::string& entry)> on_call;

  // The layer as LoadedLayer expects it (a failure injected under "load" fails it).
  Result<std::unique_ptr<Platform>> open();

  // --- what the test reads ---
  std::vector<std::string> journal;
  std::map<WindowId, SimWindow> windows;  // the windows that exist
  std::vector<std::shared_ptr<NewWindowRecord>> new_window_requests;
  std::vector<std::string> errors_shown;
  int wakes = 0;

  // Entries of the journal from the first one that starts with `prefix` on.
  std::vector<std::string> journal_from(const std::string& prefix) const;
  // The window with this title, or 0.
  WindowId window_titled(const std::string& title) const;
  // The view in a window (null when the window has none or it has gone).
  std::shared_ptr<ViewState> view_in(WindowId window) const;
  Rect client_rect(WindowId window) const;

  // --- what the user and the page do (directly, as if inside a message) ---
  bool navigate_page(WindowId window, const std::string& uri);  // true when allowed
  std::shared_ptr<NewWindowRecord> open_window_from_page(WindowId window, const std::string& uri);
  void close_from_page(WindowId window);  // window.close()
  void post_web_message(WindowId window, const std::string& source, const std::string& json);
  bool send(WindowId window, const WindowEvent& event);  // to the window procedure
  void click_close_box(WindowId window) { send(window, CloseEvent{}); }
  Size min_track_size(WindowId window);
  void change_dpi(WindowId window, int dpi, Rect suggested) { send(window, DpiChangedEvent{dpi, suggested}); }

  // --- used by the simulated layer ---
  Status call(const std::string& entry);  // journals the entry; fails when its name is a fault
  void post(std::function<void()> message, bool quit = false);
  struct Message {
    std::function<void()> run;
    bool quit = false;
  };
  std::deque<Message> queue;
  std::map<WindowId, std::weak_ptr<ViewState>> views;
  WindowId next_window = 1;
  int window_dpi(WindowId window) const;
  Rect frame_around(Rect client, int dpi) const;
  void navigate_later(const std::shared_ptr<ViewState>& view, const std::string& uri);
};

}  // namespace tessora::desktop::sim
