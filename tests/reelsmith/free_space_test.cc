// The free-space guard on a small tmpfs that only this test writes to, so its figures are
// exact. Mounting needs root; elsewhere the tests skip.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "harness/temp_dir.h"
#include "movie_check.h"

namespace {

using namespace reelsmith_test;

const std::string lowSpace =
    "The destination is low on free space. Choose another drive or free up space and try again.";

class ReelsmithFreeSpace : public ::testing::Test {
 protected:
  void SetUp() override {
    volume = dir / "volume";
    ::mkdir(volume.c_str(), 0700);
    if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=64m") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    mounted = true;
    makePhoto(dir / "a.jpg", 320, 240, "red");
    makeTone(dir / "tone.wav", 2);
  }
  void TearDown() override {
    if (mounted) ::umount2(volume.c_str(), MNT_DETACH);
  }
  std::uint64_t available() const {
    struct statvfs st;
    EXPECT_EQ(::statvfs(volume.c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  }
  harness::TempDir dir;
  std::string volume;
  bool mounted = false;
};

TEST_F(ReelsmithFreeSpace, TitleCardNeedsEightMegabytesOnTopOfTheReserve) {
  std::uint64_t reserve = available() - 8000000 + 1;
  harness::RunResult result = renderRequest(
      dir.path(),
      requestJson({dir / "a.jpg"}, "T", 2, volume + "/movie.mp4", std::nullopt, 1, reserve));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, lowSpace);
  // The writer had created the file; the failed run removes it.
  EXPECT_FALSE(harness::exists(volume + "/movie.mp4"));
}

TEST_F(ReelsmithFreeSpace, FinalMovieNeedsItsEstimateAfterTheSilentMovieIsWritten) {
  // Every segment fits (8 MB each), the final estimate of 24.8 MB does not.
  std::uint64_t reserve = available() - 16000000;
  harness::RunResult result = renderRequest(
      dir.path(),
      requestJson({dir / "a.jpg"}, "T", 2, volume + "/movie.mp4", dir / "tone.wav", 1, reserve));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, lowSpace);
  EXPECT_FALSE(harness::exists(volume + "/movie.mp4"));
  EXPECT_TRUE(namesStartingWith(volume, "silent-").empty());

  // With the reserve lowered by the estimate's margin, the same request succeeds.
  result = renderRequest(dir.path(), requestJson({dir / "a.jpg"}, "T", 2, volume + "/movie.mp4",
                                                 dir / "tone.wav", 1, 0));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(namesStartingWith(volume, "silent-").empty());
}

}  // namespace
