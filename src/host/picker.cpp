#include "host/picker.hpp"

#include <condition_variable>
#include <deque>
#include <optional>
#include <pthread.h>
#include <system_error>

#include "desktop/language.hpp"
#include "desktop/window.hpp"
#include "host/routes.hpp"
#include "platform/process.hpp"

namespace tessora::host {

// Unbounded and shared by the picker and its thread; the condition variable wakes the thread.
struct StepPicker::Queue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<ReplySender> requests;  // guarded by mutex
  bool ended = false;                // guarded by mutex
  platform::ProgramGroup dialogs;    // the dialog the thread shows

  bool push(ReplySender request) {
    {
      std::lock_guard lock(mutex);
      if (ended) return false;
      requests.push_back(std::move(request));
    }
    wake.notify_one();
    return true;
  }

  // The next request; none once the queue has ended.
  std::optional<ReplySender> take() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return ended || !requests.empty(); });
    if (ended) return std::nullopt;
    ReplySender next = std::move(requests.front());
    requests.pop_front();
    return next;
  }

  // Later sends fail, and queued requests are dropped unanswered (their requesters fall back
  // to a dialog of their own).
  void end() {
    std::deque<ReplySender> left;
    {
      std::lock_guard lock(mutex);
      ended = true;
      left.swap(requests);
    }
    wake.notify_one();
  }
};

namespace {

Result<Paths> pick_files(platform::ProgramGroup& dialogs) {
  DialogRequest request;
  request.title = std::string(open_dialog_title(desktop::read_language(kAppName, "ko")));
  request.owner = desktop::main_window_handle();
  request.group = &dialogs;
  return show_dialog(request);
}

void serve(std::shared_ptr<StepPicker::Queue> queue) {
  ::pthread_setname_np(::pthread_self(), kPickerThreadName);
  while (auto request = queue->take()) {
    if (request->receiver_gone()) continue;  // nobody waits for this one: show nothing
    auto picked = pick_files(queue->dialogs);
    request->send(std::move(picked));  // thrown away if the requester has gone meanwhile
  }
}

}  // namespace

StepPicker::StepPicker(std::shared_ptr<Queue> queue, std::thread thread)
    : queue_(std::move(queue)), thread_(std::move(thread)) {}

std::shared_ptr<StepPicker> StepPicker::create() {
  auto queue = std::make_shared<Queue>();
  std::thread thread;
  try {
    thread = std::thread(serve, queue);
  } catch (const std::system_error&) {
    return nullptr;
  }
  return std::shared_ptr<StepPicker>(new StepPicker(std::move(queue), std::move(thread)));
}

StepPicker::~StepPicker() { stop(); }

bool StepPicker::send(ReplySender reply) { return queue_->push(std::move(reply)); }

void StepPicker::stop() {
  std::lock_guard lock(stop_mutex_);
  if (!thread_.joinable()) return;
  queue_->end();
  // For good: a dialog the thread is about to start when the queue ends is closed at once.
  queue_->dialogs.end_all(true);
  thread_.join();
}

}  // namespace tessora::host
