/*
 * Keeps a mutex-guarded count of reserved bytes; whoever reserves must later release the same
 * number.
 */
#include "platform/imaging/decode_budget.h"

#include <chrono>

namespace imaging {
namespace {

// How often a waiting decode looks at its cancel flag.
constexpr std::chrono::milliseconds kCancelPoll{20};

}  // namespace

std::size_t DecodeBudget::inUse() const {
  std::lock_guard lock(mutex_);
  return inUse_;
}

bool DecodeBudget::reserve(std::size_t bytes, const std::atomic<bool>* cancelled) {
  std::unique_lock lock(mutex_);
  // With nothing reserved, even a request above the capacity is admitted, as no release could make
  // room for it.
  auto fits = [&] { return inUse_ + bytes <= capacity_ || inUse_ == 0; };
  while (!fits()) {
    if (cancelled && cancelled->load()) return false;
    // Setting the cancel flag notifies nobody, hence the timeout.
    released_.wait_for(lock, kCancelPoll);
  }
  if (cancelled && cancelled->load()) return false;
  inUse_ += bytes;
  return true;
}

void DecodeBudget::release(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    inUse_ -= bytes;
  }
  // Waiters want different sizes, so one woken alone might not fit while another would.
  released_.notify_all();
}

DecodeBudget& processDecodeBudget() {
  static DecodeBudget budget(kDecodeBudgetBytes);
  return budget;
}

}  // namespace imaging
