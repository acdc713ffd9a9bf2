// Removing a file the component created while a racer exchanges its name with a file of
// its own: the racer's file is never deleted, and what could not go back under its name
// is reported where it was left.
#include "platform/media/descriptor_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness/name_swapper.h"
#include "harness/temp_dir.h"
#include "platform/media/video/movie_file.h"

namespace {

TEST(MediaDescriptorFile, AnExchangingRacerNeverLosesItsFile) {
  harness::TempDir dir;
  const std::string racers = "the racer's own file";
  std::string path = dir / "movie.mp4", decoy = dir / "decoy";
  int lost = 0, removed = 0;
  constexpr int kTries = 300;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    harness::write_file(decoy, racers);
    media::MovieFile file;
    ASSERT_EQ(media::createMovieFile(path, &file), 0);
    {
      harness::NameSwapper racer(path, decoy);
      // Running once it has swapped at least once.
      while (harness::read_file(decoy) != "") {
      }
      EXPECT_EQ(media::removeMovieFile(file), "");
    }
    lost += harness::names_holding(dir.path(), racers).size() != 1;
    struct stat info;
    removed += ::fstat(file.fd.get(), &info) == 0 && info.st_nlink == 0;
    for (const std::string& name : harness::names_holding(dir.path(), racers))
      ::unlink((dir / name).c_str());
    for (const std::string& name : harness::names_holding(dir.path(), ""))
      ::unlink((dir / name).c_str());
  }
  EXPECT_EQ(lost, 0);
  EXPECT_GT(removed, 0);
}

// Someone else's file under the name is moved aside, found not to be ours, and put back.
TEST(MediaDescriptorFile, SomeoneElsesFileUnderTheNameGoesBackUnderIt) {
  harness::TempDir dir;
  std::string path = dir / "movie.mp4";
  media::MovieFile file;
  ASSERT_EQ(media::createMovieFile(path, &file), 0);
  // Someone else's file under the name: the removal moves it aside and puts it back.
  ASSERT_EQ(::rename(path.c_str(), (dir / "ours").c_str()), 0);
  harness::write_file(path, "someone else's");
  EXPECT_EQ(media::removeMovieFile(file), "");
  EXPECT_EQ(harness::read_file(path), "someone else's");
  EXPECT_TRUE(harness::exists(dir / "ours"));
}

}  // namespace
