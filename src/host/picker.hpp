// The "CAD file picker" thread: shows the open dialog whenever the select route asks, one
// request at a time and in the order they came. A request whose requester has gone by the time
// its turn comes is dropped without a dialog; every other request is answered exactly once.
//
//   auto [reply, answer] = runtime::make_oneshot<StepPicker::Reply>();
//   if (picker->send(std::move(reply))) auto paths = co_await answer.receive();
//
// The thread wakes waiting tasks from outside their runtime, so whoever owns the picker ends
// it with stop() before the runtime and the process's statics go.
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "base/error.hpp"
#include "host/file_dialog.hpp"
#include "runtime/oneshot.hpp"

namespace tessora::host {

class StepPicker {
 public:
  using Reply = Result<Paths>;
  using ReplySender = runtime::OneShotSender<Reply>;

  // Starts the thread; null when it cannot be started (the route then shows dialogs itself).
  static std::shared_ptr<StepPicker> create();
  // Ends the thread, as stop() does.
  ~StepPicker();
  StepPicker(const StepPicker&) = delete;
  StepPicker& operator=(const StepPicker&) = delete;

  // Queues a request. False when the thread has ended: `reply` is then dropped unanswered.
  bool send(ReplySender reply);

  // Ends the thread and waits for it: the dialog it shows is closed (its requester gets the
  // dialog's failure), requests still waiting for their turn are dropped unanswered, and later
  // sends fail. Returns at once when the thread has already ended.
  void stop();

  struct Queue;

 private:
  StepPicker(std::shared_ptr<Queue> queue, std::thread thread);
  std::shared_ptr<Queue> queue_;
  std::mutex stop_mutex_;
  std::thread thread_;  // guarded by stop_mutex_
};

// The name of the picker thread, as the system shows it.
inline constexpr const char* kPickerThreadName = "CAD file picker";

}  // namespace tessora::host
