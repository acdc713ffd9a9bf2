// The process's one decode budget: what decodes reserve from their headers, the waits when
// it is full, and the files refused because their decode alone would exceed it.
#include "platform/imaging/decode_budget.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness/temp_dir.h"
#include "imaging/fixtures.h"
#include "platform/imaging/decode.h"
#include "platform/support/unique_fd.h"

namespace {

using namespace std::chrono_literals;

TEST(DecodeBudget, ReservationsWaitWhileTheBudgetIsFullAndStopWhenCancelled) {
  imaging::DecodeBudget budget(100);
  ASSERT_TRUE(budget.reserve(60, nullptr));
  ASSERT_TRUE(budget.reserve(40, nullptr));  // exactly full
  std::atomic<bool> reserved{false};
  std::thread waiter([&] { reserved = budget.reserve(30, nullptr); });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(reserved);
  budget.release(40);
  waiter.join();
  EXPECT_TRUE(reserved);
  EXPECT_EQ(budget.inUse(), 90u);

  std::atomic<bool> cancelled{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(30ms);
    cancelled = true;
  });
  EXPECT_FALSE(budget.reserve(50, &cancelled));
  canceller.join();
  EXPECT_EQ(budget.inUse(), 90u);
  budget.release(90);
  EXPECT_EQ(budget.inUse(), 0u);
}

// A JPEG 2000 codestream's start: SOC and a SIZ of `tileSide` tiles, three components.
std::string jpeg2000Declaring(int width, int height, int tileSide) {
  std::string bytes = "\xff\x4f\xff\x51";
  auto put16 = [&](unsigned v) {
    bytes += static_cast<char>(v >> 8);
    bytes += static_cast<char>(v & 0xff);
  };
  auto put32 = [&](std::uint32_t v) {
    put16(v >> 16);
    put16(v & 0xffff);
  };
  put16(38 + 3 * 3);
  put16(0);
  put32(static_cast<std::uint32_t>(width));
  put32(static_cast<std::uint32_t>(height));
  put32(0);
  put32(0);
  put32(static_cast<std::uint32_t>(tileSide));
  put32(static_cast<std::uint32_t>(tileSide));
  put32(0);
  put32(0);
  put16(3);
  for (int c = 0; c < 3; ++c) bytes += std::string("\x07\x01\x01", 3);
  bytes += std::string(64, '\0');  // what follows is never read
  return bytes;
}

TEST(DecodeBudget, AFileWhoseDecodeAloneExceedsTheBudgetIsRefusedAsTooLarge) {
  harness::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    bool refused;
  } cases[] = {
      // 90 MP in 4:4:4 keeps 540 MB of coefficients; in grey, 180 MB.
      {"colour-progressive-90.jpg", fixtures::jpegDeclaring(dir.path(), true, 3, 10000, 9000),
       true},
      {"grey-progressive-90.jpg", fixtures::jpegDeclaring(dir.path(), true, 1, 10000, 9000), false},
      // 500 x 500 in tiles of one pixel: FFmpeg would make 750,000 tile records.
      {"tile-bomb.j2k", jpeg2000Declaring(500, 500, 1), true},
      {"zero-tiles.j2k", jpeg2000Declaring(500, 500, 0), true},
  };
  for (const Case& c : cases) {
    harness::write_file(dir / c.name, c.bytes);
    support::UniqueFd fd(::open((dir / c.name).c_str(), O_RDONLY | O_CLOEXEC));
    imaging::DecodeResult result = imaging::decode({fd.get(), 16, 16});
    if (c.refused) {
      EXPECT_FALSE(result.image) << c.name;
      EXPECT_EQ(result.failure, imaging::DecodeFailure::tooLarge) << c.name;
    } else {
      EXPECT_TRUE(result.image || result.failure != imaging::DecodeFailure::tooLarge) << c.name;
    }
  }
  EXPECT_EQ(imaging::processDecodeBudget().inUse(), 0u);
}

}  // namespace
