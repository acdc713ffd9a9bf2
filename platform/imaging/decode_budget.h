// One memory budget for every decode in the process. A decode reserves what its header
// says it will hold before it starts, and waits while the decodes under way leave too
// little; one that would exceed the whole budget alone is refused as too large. So the
// memory decoding takes is bounded by the budget, not by the input or by the number of
// threads that decode at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace imaging {

// Room for the largest accepted progressive JPEG (120 megapixels: 360 MB of coefficients
// in 4:2:0) beside its pixels; a 12-megapixel phone photo takes about 50 MB of it.
inline constexpr std::size_t kDecodeBudgetBytes = std::size_t{512} << 20;

class DecodeBudget {
 public:
  explicit DecodeBudget(std::size_t capacity) : capacity_(capacity) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  std::size_t capacity() const { return capacity_; }
  std::size_t inUse() const;

  // Waits until `bytes` fit beside what is reserved; false, reserving nothing, when the
  // wait was cancelled.
  bool reserve(std::size_t bytes, const std::atomic<bool>* cancelled);
  void release(std::size_t bytes);

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::size_t inUse_ = 0;  // guarded by mutex_
};

// The process's one budget, of kDecodeBudgetBytes.
DecodeBudget& processDecodeBudget();

// A reservation held for the length of one decode.
class BudgetShare {
 public:
  BudgetShare(DecodeBudget& budget, std::size_t bytes, const std::atomic<bool>* cancelled)
      : budget_(budget),
        bytes_(budget.reserve(bytes, cancelled) ? bytes : 0),
        held_(bytes_ > 0 || bytes == 0) {}
  ~BudgetShare() {
    if (bytes_ > 0) budget_.release(bytes_);
  }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;

  bool held() const { return held_; }

 private:
  DecodeBudget& budget_;
  std::size_t bytes_;
  bool held_;
};

}  // namespace imaging
