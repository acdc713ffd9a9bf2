/*
 * Runs posted tasks in queue order, adding threads only when waiting ones are too few; one mutex
 * guards the queue, the idle count and the stop flag.
 */
#include "platform/photos/work_queue.h"

namespace photos {

WorkQueue::~WorkQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // A notified thread counts as idle until it wakes, so two quick posts with one sleeper compare
    // 1 < 2 and start a second thread.
    if (static_cast<int>(threads_.size()) < threadCount_ && idle_ < tasks_.size())
      threads_.emplace_back([this] { work(); });
  }
  ready_.notify_one();
}

void WorkQueue::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      // Empty here means stopping; while tasks remain, workers keep taking them even after the
      // flag is set.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace photos
