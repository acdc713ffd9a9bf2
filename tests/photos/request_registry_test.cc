#include "platform/photos/request_registry.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using photos::RequestId;
using photos::RequestRegistry;

// Near the largest identifier the next ones wrap to 1, without a signed overflow (the
// sanitizer build would report one).
TEST(PhotolibRequestRegistry, IdentifiersWrapToOneWithoutOverflow) {
  const RequestId largest = std::numeric_limits<RequestId>::max();
  RequestRegistry fresh;
  EXPECT_EQ(fresh.add().first, 1);
  auto kept = fresh.add();  // 2 stays in use
  EXPECT_EQ(kept.first, 2);

  RequestRegistry registry(largest - 1);
  EXPECT_EQ(registry.add().first, largest - 1);
  auto last = registry.add();
  EXPECT_EQ(last.first, largest);
  auto first = registry.add();
  EXPECT_EQ(first.first, 1);
  registry.finish(1);

  RequestRegistry busy(largest);
  auto top = busy.add();
  auto one = busy.add();
  auto two = busy.add();
  EXPECT_EQ(top.first, largest);
  EXPECT_EQ(one.first, 1);
  EXPECT_EQ(two.first, 2);
  // Cancelling by identifier reaches the request that holds it.
  busy.cancel(1);
  EXPECT_TRUE(one.second->load());
  EXPECT_FALSE(two.second->load());
}

}  // namespace
