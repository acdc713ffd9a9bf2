/*
 * Tasks are taken in order of arrival by threads that post() starts and that loop in work() until
 * the destructor stops them.
 */
#include "platform/photos/work_queue.h"

namespace photos {

WorkQueue::~WorkQueue() {
  std::vector<std::thread> threads;
  {
    support::MutexLock hold(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  ready_.notifyAll();
  // Outside the lock: the workers take it to finish what is queued.
  for (std::thread& t : threads) t.join();
}

void WorkQueue::post(std::function<void()> task) {
  {
    support::MutexLock hold(mutex_);
    tasks_.push_back(std::move(task));
    // Adds a thread only while tasks outnumber waiting threads: with one waiting and two queued, 1
    // < 2 starts another.
    if (static_cast<int>(threads_.size()) < threadCount_ && idle_ < tasks_.size())
      threads_.emplace_back([this] { work(); });
  }
  ready_.notifyOne();
}

void WorkQueue::work() {
  for (;;) {
    std::function<void()> task;
    {
      support::MutexLock hold(mutex_);
      ++idle_;
      while (!stopping_ && tasks_.empty()) ready_.wait(mutex_);
      --idle_;
      // An empty queue here means stopping; tasks still queued run first.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace photos
