// Other processes acting on the names of the files a run works through: the silent movie
// replaced the moment the pictures are written (by another movie renamed over it, or by a
// link to a movie outside the folder), and a racer exchanging the output's name with a
// file of its own while the run removes what it made. Whatever the timing, the run never
// publishes pictures that are not its own, and never deletes the other process's file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "folder_watch.h"
#include "harness/name_swapper.h"
#include "harness/temp_dir.h"
#include "movie_check.h"

namespace {

using namespace reelsmith_test;

// The silent movie's name, acted on when its writer closes it.
class ClosedAfterWriting : public FolderWatch {
 public:
  ClosedAfterWriting(const std::string& folder, std::string prefix,
                     std::function<void(const std::string&)> act)
      : FolderWatch(folder, IN_CLOSE_WRITE, std::move(prefix), std::move(act)) {}
};

class ReelsmithNameRace : public ::testing::Test {
 protected:
  void SetUp() override {
    makePhoto(dir / "red.jpg", 640, 480, "red");
    makePhoto(dir / "blue.jpg", 640, 480, "blue");
    makeTone(dir / "tone.wav", 2);
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    // Another movie, longer than the run's: 30 x (2 + 2 x 2) frames of blue.
    harness::RunResult other = renderRequest(
        dir.path(), requestJson({dir / "blue.jpg", dir / "blue.jpg"}, "Other", 2, otherMovie));
    ASSERT_EQ(other.status, 0) << other.err;
    otherBytes = harness::read_file(otherMovie);
  }
  std::string request(const std::vector<std::string>& photos, bool soundtrack) {
    static int counter = 0;
    std::string file = dir / ("request-" + std::to_string(++counter) + ".json");
    harness::write_file(
        file, requestJson(photos, "T", 2, out + "/movie.mp4",
                          soundtrack ? std::optional(dir / "tone.wav") : std::nullopt, 1));
    return file;
  }
  // Every entry of out/ whose bytes are the other movie's.
  std::set<std::string> holdingOtherMovie() { return harness::names_holding(out, otherBytes); }
  void emptyOut() {
    for (const std::string& name : entries(out)) ::unlink((out + "/" + name).c_str());
  }

  harness::TempDir dir;
  std::string out = dir / "out";
  std::string otherMovie = dir / "other.mp4";
  std::string otherBytes;
};

// The export reads the silent movie through the run's descriptor: what is put under its
// name once the pictures are written is never mixed and published, and the run fails
// because the name no longer holds its movie. The other movie stays where it was put.
TEST_F(ReelsmithNameRace, SilentMovieReplacedOnceWrittenFailsTheRun) {
  for (bool link : {false, true}) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string what =
          std::string(link ? "link" : "renamed over") + " #" + std::to_string(attempt);
      std::string spare = dir / "spare.mp4";
      harness::write_file(spare, otherBytes);
      harness::RunResult result;
      {
        ClosedAfterWriting racer(out, "silent-", [&](const std::string& name) {
          std::string path = out + "/" + name;
          if (link) {
            ::unlink(path.c_str());
            ::symlink(otherMovie.c_str(), path.c_str());
          } else {
            ::rename(spare.c_str(), path.c_str());
          }
        });
        result = runReelsmith(request({dir / "red.jpg"}, true));
        EXPECT_TRUE(racer.seen()) << what;
      }
      EXPECT_EQ(result.status, 1) << what << ": " << result.err;
      EXPECT_NE(result.err.find("moved or replaced"), std::string::npos)
          << what << ": " << result.err;
      EXPECT_FALSE(harness::exists(out + "/movie.mp4")) << what;
      EXPECT_EQ(harness::read_file(otherMovie), otherBytes) << what;
      // What took the silent movie's name is not the run's to remove.
      EXPECT_EQ(entries(out).size(), 1u) << what;
      if (!link) {
        EXPECT_EQ(holdingOtherMovie().size(), 1u) << what;
      }
      emptyOut();
    }
  }
}

// A racer exchanging the output's name with a file of its own while the run removes its
// unfinished movie: after a failure (an unreadable second photo) and after SIGTERM, on both
// roads. The racer's file always survives, under one of the two names.
TEST_F(ReelsmithNameRace, ExchangingRacerNeverLosesItsFile) {
  harness::write_file(dir / "text.jpg", "not a photo");
  int lost = 0, runs = 0;
  for (bool soundtrack : {false, true}) {
    for (bool stop : {false, true}) {
      for (int attempt = 0; attempt < 5; ++attempt, ++runs) {
        harness::write_file(out + "/decoy", otherBytes);
        pid_t pid = -1;
        {
          harness::NameSwapper racer(out + "/movie.mp4", out + "/decoy");
          if (stop) {
            pid = startReelsmith(request({dir / "red.jpg", dir / "red.jpg"}, soundtrack));
            // The output (the decoy beside it), or on the soundtrack road the silent movie
            // as well: the run is then removing, or about to remove, what it made.
            std::size_t made = soundtrack ? 3 : 2;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (entries(out).size() < made && std::chrono::steady_clock::now() < deadline) {
            }
            ::kill(pid, SIGTERM);
            ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
          } else {
            harness::RunResult result =
                runReelsmith(request({dir / "red.jpg", dir / "text.jpg"}, soundtrack));
            EXPECT_EQ(result.status, 1);
          }
        }
        lost += holdingOtherMovie().size() != 1;
        emptyOut();
      }
    }
  }
  EXPECT_EQ(lost, 0) << "the racer's file was lost in " << lost << " of " << runs << " runs";
}

}  // namespace
