#include "host/picker.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <variant>

#include "desktop/language.hpp"
#include "desktop/window.hpp"
#include "host/routes.hpp"

namespace tessora::host {

namespace {
struct Quit {};
using Message = std::variant<StepPicker::ReplySender, Quit>;
}  // namespace

// Unbounded and shared by the picker and its thread; the condition variable wakes the thread.
struct StepPicker::Queue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Message> messages;  // guarded by mutex
  bool ended = false;            // the thread has left its loop; guarded by mutex

  bool push(Message message) {
    {
      std::lock_guard lock(mutex);
      if (ended) return false;
      messages.push_back(std::move(message));
    }
    wake.notify_one();
    return true;
  }

  Message take() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return !messages.empty(); });
    Message next = std::move(messages.front());
    messages.pop_front();
    return next;
  }

  // After the loop: later sends fail, and queued requests are dropped unanswered (their
  // requesters fall back to a dialog of their own).
  void end() {
    std::deque<Message> left;
    {
      std::lock_guard lock(mutex);
      ended = true;
      left.swap(messages);
    }
  }
};

namespace {

Result<Paths> pick_files() {
  DialogRequest request;
  request.title = std::string(open_dialog_title(desktop::read_language(kAppName, "ko")));
  request.owner = desktop::main_window_handle();
  return show_dialog(request);
}

void serve(std::shared_ptr<StepPicker::Queue> queue) {
  ::pthread_setname_np(::pthread_self(), kPickerThreadName);
  while (true) {
    Message message = queue->take();
    auto* request = std::get_if<StepPicker::ReplySender>(&message);
    if (!request) break;  // Quit
    if (request->receiver_gone()) continue;  // nobody waits for this one: show nothing
    auto picked = pick_files();
    request->send(std::move(picked));  // thrown away if the requester has gone meanwhile
  }
  queue->end();
}

}  // namespace

std::shared_ptr<StepPicker> StepPicker::create() {
  auto queue = std::make_shared<Queue>();
  try {
    std::thread(serve, queue).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return std::shared_ptr<StepPicker>(new StepPicker(std::move(queue)));
}

StepPicker::~StepPicker() { queue_->push(Quit{}); }

bool StepPicker::send(ReplySender reply) { return queue_->push(std::move(reply)); }

}  // namespace tessora::host
