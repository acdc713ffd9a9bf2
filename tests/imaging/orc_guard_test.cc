// libvips' resamplers compile liborc programs per image and free them with it; liborc 0.4.33
// frees without its lock. Resampling on many threads at once must leave liborc's code
// lists and the heap whole (ThreadSanitizer reports the race where the guard is missing).
#include <gtest/gtest.h>
#include <vips/vips.h>
// After vips.h, whose types it uses.
#include <vips/vector.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/imaging/image_handle.h"
#include "platform/imaging/orc_guard.h"
#include "platform/imaging/runtime.h"

namespace {

// A resample through libvips' vector path, evaluated and dropped: one program compiled and
// freed per call.
bool resampleOnce(int side) {
  VipsImage* black = nullptr;
  if (vips_black(&black, side, side, "bands", 3, nullptr) != 0) return false;
  imaging::ImageHandle in(black);
  VipsImage* cast = nullptr;
  if (vips_cast_uchar(in.get(), &cast, nullptr) != 0) return false;
  imaging::ImageHandle bytes(cast);
  VipsImage* resized = nullptr;
  if (vips_resize(bytes.get(), &resized, 0.37, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0)
    return false;
  imaging::ImageHandle out(resized);
  std::size_t size = 0;
  void* pixels = vips_image_write_to_memory(out.get(), &size);
  g_free(pixels);
  return pixels != nullptr;
}

TEST(ImagingOrcGuard, ResamplesOnManyThreadsWithLiborcsCompilesAndFreesOneAtATime) {
  ASSERT_TRUE(imaging::start());
  ASSERT_TRUE(imaging::orcCallsGuarded());
  EXPECT_TRUE(vips_vector_isenabled());
  constexpr int kThreads = 8, kRounds = 40;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&failed, t] {
      for (int round = 0; round < kRounds; ++round)
        if (!resampleOnce(64 + 8 * t + round)) ++failed;
      vips_thread_shutdown();
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
}

}  // namespace
