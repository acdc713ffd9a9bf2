// The component's own threads: requests are queued and run on a few worker threads,
// started on first use. The destructor runs what is still queued and joins every thread,
// so no task outlives the library that queued it.
#pragma once

#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "platform/support/thread_annotations.h"

namespace photos {

class WorkQueue {
 public:
  explicit WorkQueue(int threads) : threadCount_(threads) {}
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  void post(std::function<void()> task) EXCLUDES(mutex_);

 private:
  void work() EXCLUDES(mutex_);

  const int threadCount_;
  support::Mutex mutex_;
  support::ConditionVariable ready_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);
  std::size_t idle_ GUARDED_BY(mutex_) = 0;  // threads waiting for a task
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace photos
