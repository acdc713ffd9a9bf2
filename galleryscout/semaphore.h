// A counting semaphore with a deadline on the steady clock, shared between a waiting request
// and platform callbacks that may outlive the wait. A mutex and a condition variable keep it
// plain and independent of how the standard library implements std::counting_semaphore.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace galleryscout {

class Semaphore {
 public:
  void signal() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ++count_;
    }
    woken_.notify_one();
  }

  void wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    woken_.wait(hold, [this] { return count_ > 0; });
    --count_;
  }

  // False when the time limit passed without a signal.
  bool waitFor(std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> hold(mutex_);
    if (!woken_.wait_until(hold, deadline, [this] { return count_ > 0; })) return false;
    --count_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  long count_ = 0;
};

}  // namespace galleryscout
