// The "CAD file picker" thread: shows the open dialog whenever the select route asks, one
// request at a time and in the order they came. A request whose requester has gone by the time
// its turn comes is dropped without a dialog; every other request is answered exactly once.
//
//   auto [reply, answer] = runtime::make_oneshot<StepPicker::Reply>();
//   if (picker->send(std::move(reply))) auto paths = co_await answer.receive();
//
// Dropping the last reference to the picker ends its thread once a dialog still open closes.
#pragma once

#include <memory>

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
  ~StepPicker();
  StepPicker(const StepPicker&) = delete;
  StepPicker& operator=(const StepPicker&) = delete;

  // Queues a request. False when the thread has ended: `reply` is then dropped unanswered.
  bool send(ReplySender reply);

  struct Queue;

 private:
  explicit StepPicker(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<Queue> queue_;
};

// The name of the picker thread, as the system shows it.
inline constexpr const char* kPickerThreadName = "CAD file picker";

}  // namespace tessora::host
