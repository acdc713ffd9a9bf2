// Waiting for a media completion callback. The run is one task on the main thread; the
// callback comes once on a thread of the component's choosing and only hands over its
// result. The shared state outlives the waiter should the callback come late.
#pragma once

#include <future>
#include <memory>
#include <utility>

namespace reelsmith {

// Calls `start` with a callback taking a Result, then waits until the callback has run.
template <typename Result, typename Start>
Result awaitCompletion(Start start) {
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> future = promise->get_future();
  start([promise](Result result) {
    try {
      promise->set_value(std::move(result));
    } catch (const std::future_error&) {
      // A second call has nobody left to resume.
    }
  });
  return future.get();
}

}  // namespace reelsmith
