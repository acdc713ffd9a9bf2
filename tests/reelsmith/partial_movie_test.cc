// What a render leaves in the output folder when it does not finish: nothing, whether it
// fails, is stopped by a signal, or loses a race for its file name; and what a run killed
// outright leaves, a later run can deal with.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "folder_watch.h"
#include "harness/temp_dir.h"
#include "movie_check.h"

namespace {

using namespace reelsmith_test;

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Reports, or acts on, the first entry created whose name begins with `prefix`.
class CreationWatch : public FolderWatch {
 public:
  CreationWatch(const std::string& folder, std::string prefix,
                std::function<void(const std::string& name)> onCreate)
      : FolderWatch(folder, IN_CREATE, std::move(prefix), std::move(onCreate)) {}
};

// Inputs in the test folder, the movie in out/, which holds nothing else.
class ReelsmithPartialMovie : public ::testing::Test {
 protected:
  void SetUp() override {
    makePhoto(dir / "a.jpg", 640, 480, "red");
    makeTone(dir / "tone.wav", 2);
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
  }
  std::string request(int photos, int seconds, std::optional<std::string> soundtrack,
                      const std::string& name = "movie.mp4") {
    static int counter = 0;
    std::string file = dir / ("request-" + std::to_string(++counter) + ".json");
    harness::write_file(file, requestJson(std::vector<std::string>(photos, dir / "a.jpg"), "T",
                                          seconds, out + "/" + name, soundtrack, 1));
    return file;
  }

  harness::TempDir dir;
  std::string out = dir / "out";
};

// A process that swaps the new file for a link to another file the moment it appears
// must not get that file written: the movie goes only through the descriptor created.
TEST_F(ReelsmithPartialMovie, FileSwappedForALinkIsNeverWrittenThrough) {
  struct Case {
    const char* name;
    bool soundtrack;
    std::string swapped;  // prefix of the entry the racer replaces
  } cases[] = {
      {"silent road, output", false, "movie.mp4"},
      {"soundtrack road, output", true, "movie.mp4"},
      {"soundtrack road, silent movie", true, "silent-"},
  };
  const std::string victim = dir / "victim.txt";
  const std::string precious = "the user's own file";
  for (const Case& c : cases) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      harness::write_file(victim, precious);
      std::string requestFile =
          request(1, 2, c.soundtrack ? std::optional(dir / "tone.wav") : std::nullopt);
      harness::RunResult result;
      {
        CreationWatch racer(out, c.swapped, [&](const std::string& name) {
          std::string path = out + "/" + name;
          ::unlink(path.c_str());
          ::symlink(victim.c_str(), path.c_str());
        });
        result = runReelsmith(requestFile);
        EXPECT_TRUE(racer.seen()) << c.name;
      }
      EXPECT_TRUE(harness::read_file(victim) == precious)
          << c.name << ": the link's target was written, now " << harness::read_file(victim).size()
          << " bytes";
      EXPECT_EQ(result.status, 1) << c.name << ": " << result.err;
      EXPECT_FALSE(result.err.empty()) << c.name;
      // The link is not ours to remove; nothing else stays.
      for (const std::string& name : entries(out)) {
        struct stat info;
        ASSERT_EQ(::lstat((out + "/" + name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << c.name << ": " << name;
        ::unlink((out + "/" + name).c_str());
      }
    }
  }
}

// Stopped at the moment its file appears (the output, the silent movie, or the output
// while the soundtrack is mixed), a run removes what it made and ends by that signal.
TEST_F(ReelsmithPartialMovie, StopSignalsLeaveNothing) {
  struct Road {
    const char* name;
    bool soundtrack;
    std::string stopWhen;  // the prefix whose creation triggers the signal
  } roads[] = {
      {"no soundtrack", false, "movie.mp4"},
      {"soundtrack, silent movie", true, "silent-"},
      {"soundtrack, mixing", true, "movie.mp4"},
  };
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    for (const Road& road : roads) {
      std::string what = std::string(road.name) + " / signal " + std::to_string(signal);
      std::string requestFile =
          request(4, 5, road.soundtrack ? std::optional(dir / "tone.wav") : std::nullopt);
      pid_t pid = -1;
      {
        CreationWatch watch(out, road.stopWhen, [&](const std::string&) { ::kill(pid, signal); });
        pid = startReelsmith(requestFile);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(watch.waitSeen()) << what;
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << what << ": " << status;
      EXPECT_EQ(entries(out), std::set<std::string>{}) << what;
      for (const std::string& name : entries(out)) ::unlink((out + "/" + name).c_str());
    }
  }
}

bool markedUnfinished(const std::string& path) {
  return ::getxattr(path.c_str(), "user.reelsmith.unfinished", nullptr, 0) >= 0;
}

// Waits until the run has locked and marked its new file, the point from which a kill -9
// leaves something a later run recognises as abandoned.
void waitUntilMarked(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!markedUnfinished(path) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// kill -9 leaves the silent movie; the next run into that folder removes it and succeeds,
// while the silent movie of a run still going is left alone.
TEST_F(ReelsmithPartialMovie, SilentMovieOfAKilledRunIsRemovedByTheNextOne) {
  pid_t pid = -1;
  {
    CreationWatch watch(out, "silent-", [&](const std::string& name) {
      waitUntilMarked(out + "/" + name);
      ::kill(pid, SIGKILL);
    });
    pid = startReelsmith(request(4, 5, dir / "tone.wav", "killed.mp4"));
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(watch.waitSeen());
  }
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  std::set<std::string> left = entries(out);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(startsWith(*left.begin(), "silent-"));

  // A run that is still going keeps its silent movie while another run sweeps.
  pid_t live = startReelsmith(request(6, 5, dir / "tone.wav", "live.mp4"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (entries(out).size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  harness::RunResult rerun = runReelsmith(request(1, 2, dir / "tone.wav", "again.mp4"));
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(probeStreams(out + "/again.mp4").size(), 2u);
  int status = 0;
  ASSERT_EQ(::waitpid(live, &status, 0), live);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(entries(out), (std::set<std::string>{"again.mp4", "live.mp4"}));
}

// kill -9 while the output is written, on both roads: the same request run again removes
// the unfinished movie and makes the whole one.
TEST_F(ReelsmithPartialMovie, OutputOfAKilledRunIsReplacedByTheSameRequestRunAgain) {
  for (bool soundtrack : {false, true}) {
    std::string requestFile =
        request(2, 2, soundtrack ? std::optional(dir / "tone.wav") : std::nullopt);
    std::string movie = out + "/movie.mp4";
    pid_t pid = startReelsmith(requestFile);
    ASSERT_GT(pid, 0);
    // Killed once the run has marked its output (right after creating it).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!markedUnfinished(movie) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (!markedUnfinished(movie)) {
      if (!harness::exists(movie)) GTEST_SKIP() << "no user attributes on this file system";
      continue;  // finished before the kill landed: nothing to show here
    }
    harness::RunResult again = runReelsmith(requestFile);
    EXPECT_EQ(again.status, 0) << soundtrack << ": " << again.err;
    EXPECT_EQ(probeStreams(movie).size(), soundtrack ? 2u : 1u) << soundtrack;
    EXPECT_FALSE(markedUnfinished(movie)) << soundtrack;
    EXPECT_EQ(entries(out), std::set<std::string>{"movie.mp4"}) << soundtrack;
    ::unlink(movie.c_str());
  }
}

// A failure after the writer created the file: an unreadable photo, or a full disk.
TEST_F(ReelsmithPartialMovie, FailureAfterTheStartLeavesNothing) {
  harness::write_file(dir / "text.jpg", "not a photo");
  for (bool soundtrack : {false, true}) {
    std::string file = dir / ("request-bad-" + std::to_string(soundtrack) + ".json");
    harness::write_file(
        file, requestJson({dir / "a.jpg", dir / "text.jpg"}, "T", 2, out + "/movie.mp4",
                          soundtrack ? std::optional(dir / "tone.wav") : std::nullopt, 1));
    harness::RunResult result = runReelsmith(file);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Could not read the photo \u201Ctext.jpg\u201D.");
    EXPECT_EQ(entries(out), std::set<std::string>{}) << soundtrack;
  }
}

// The disk filling up under the writer: faultrun makes the kernel refuse a write with
// ENOSPC, the first one of the photo track, or the last one of the export (the pass that
// moves the index to the front).
TEST_F(ReelsmithPartialMovie, FullDiskLeavesNothing) {
  if (!faultsAvailable("pwrite64")) GTEST_SKIP() << "faultrun cannot install a seccomp filter here";
  auto faulted = [&](std::vector<std::string> fault, const std::string& requestFile) {
    harness::RunOptions options;
    options.args = std::move(fault);
    options.args.push_back(harness::program_path("reelsmith"));
    options.args.push_back(requestFile);
    options.close_input_at_start = true;
    return harness::run(harness::program_path("faultrun"), options);
  };
  std::string count = dir / "count";
  harness::RunResult counted = faulted({"--program-only", "--count", count, "pwrite64", "ENOSPC"},
                                       request(1, 2, dir / "tone.wav", "counted.mp4"));
  ASSERT_EQ(counted.status, 0) << counted.err;
  std::string writes = harness::read_file(count);
  while (!writes.empty() && (writes.back() == '\n' || writes.back() == ' ')) writes.pop_back();
  ::unlink((out + "/counted.mp4").c_str());

  struct Case {
    const char* name;
    std::vector<std::string> fault;
    bool soundtrack;
  } cases[] = {
      {"photo track", {"--program-only", "--nth", "1", "pwrite64", "ENOSPC"}, false},
      {"photo track, soundtrack road",
       {"--program-only", "--nth", "1", "pwrite64", "ENOSPC"},
       true},
      {"export's last write", {"--program-only", "--nth", writes, "pwrite64", "ENOSPC"}, true},
  };
  for (const Case& c : cases) {
    harness::RunResult result = faulted(
        c.fault, request(1, 2, c.soundtrack ? std::optional(dir / "tone.wav") : std::nullopt));
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_NE(result.err.find("No space left on device"), std::string::npos)
        << c.name << ": " << result.err;
    EXPECT_EQ(entries(out), std::set<std::string>{}) << c.name;
  }
}

}  // namespace
