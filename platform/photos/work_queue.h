// The component's own threads: requests are queued and run on a few worker threads,
// started on first use. The destructor runs what is still queued and joins every thread,
// so no task outlives the library that queued it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace photos {

class WorkQueue {
 public:
  explicit WorkQueue(int threads) : threadCount_(threads) {}
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  void post(std::function<void()> task);

 private:
  void work();

  int threadCount_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;  // threads waiting for a task
  bool stopping_ = false;
};

}  // namespace photos
