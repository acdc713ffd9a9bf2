// Publish mode when the kernel refuses one of its calls: faultrun fails the n-th call of
// one system call, for every n the run makes. Each run must either publish, or fail with
// the destination message and exit status 1; in every case the movie is in exactly one
// place, unchanged, and nothing else appears.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "harness/run_program.h"
#include "harness/temp_dir.h"
#include "movie_check.h"

namespace {

using namespace reelsmith_test;

const std::string destinationMessage =
    "Could not safely save the movie in this folder. Choose another folder and try again.";
const std::string movieBytes = "movie bytes";

std::string decimal(unsigned long long value) { return std::to_string(value); }

// A destination folder "Movies" holding "stage/movie.mp4".
class ReelsmithPublishFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!faultsAvailable("renameat2"))
      GTEST_SKIP() << "faultrun cannot install a seccomp filter here";
    dest = dir / "Movies";
    staging = dest + "/stage";
    ASSERT_EQ(::mkdir(dest.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(staging.c_str(), 0700), 0);
    harness::write_file(staging + "/movie.mp4", movieBytes);
    struct stat d, s;
    ASSERT_EQ(::stat(dest.c_str(), &d), 0);
    ASSERT_EQ(::stat(staging.c_str(), &s), 0);
    words = {"--publish",       dest,
             "stage",           "Trip.mp4",
             decimal(d.st_dev), decimal(d.st_ino),
             decimal(s.st_dev), decimal(s.st_ino)};
  }

  harness::RunResult faulted(std::vector<std::string> fault) {
    harness::RunOptions options;
    options.args = std::move(fault);
    options.args.push_back(harness::program_path("reelsmith"));
    options.args.insert(options.args.end(), words.begin(), words.end());
    options.close_input_at_start = true;
    options.timeout = std::chrono::milliseconds(20000);
    return harness::run(harness::program_path("faultrun"), options);
  }

  // Calls of `syscall` that a run makes from main on, counted without failing any.
  unsigned long callsOf(const std::string& syscall) {
    std::string count = dir / "count";
    harness::RunResult result = faulted({"--program-only", "--count", count, syscall, "EIO"});
    EXPECT_EQ(result.out, "published\n") << syscall;
    restage();
    return std::stoul(harness::read_file(count));
  }

  bool published() const { return harness::exists(dest + "/Trip.mp4"); }

  // The movie is in exactly one of its two places, whole, and nothing else was made.
  void expectNothingLost(const std::string& label) {
    std::set<std::string> expected = {"stage"};
    if (published()) expected.insert("Trip.mp4");
    EXPECT_EQ(entries(dest), expected) << label;
    EXPECT_EQ(entries(staging).empty(), published()) << label;
    std::string movie = published() ? dest + "/Trip.mp4" : staging + "/movie.mp4";
    EXPECT_EQ(harness::read_file(movie), movieBytes) << label;
  }

  // Puts a published movie back for the next run.
  void restage() {
    if (published()) {
      ASSERT_EQ(::rename((dest + "/Trip.mp4").c_str(), (staging + "/movie.mp4").c_str()), 0);
    }
  }

  harness::TempDir dir;
  std::string dest, staging;
  std::vector<std::string> words;
};

TEST_F(ReelsmithPublishFaults, EveryRefusedCallFailsCleanlyOrDoesNotMatter) {
  // What the program itself needs of each call: the two folder opens, the two folder
  // status reads and the movie's, and the rename. Libraries that start before main make
  // calls of their own; refusing those may change nothing or even end the process, but
  // never moves the movie.
  struct Call {
    std::vector<std::string> syscalls;  // where one need may be met, depending on the C library
    unsigned long needed;
  } calls[] = {
      {{"openat", "open"}, 2},
      {{"newfstatat", "fstat", "statx"}, 3},
      {{"renameat2"}, 1},
  };
  for (const Call& call : calls) {
    unsigned long refusedWithMessage = 0;
    for (const std::string& syscall : call.syscalls) {
      unsigned long count = callsOf(syscall);
      for (unsigned long n = 1; n <= count; ++n) {
        std::string label = syscall + " #" + std::to_string(n);
        harness::RunResult result =
            faulted({"--program-only", "--nth", std::to_string(n), syscall, "EIO"});
        if (result.status == 1) {
          EXPECT_EQ(result.err, destinationMessage) << label;
          EXPECT_EQ(result.out, "") << label;
          EXPECT_FALSE(published()) << label;
          ++refusedWithMessage;
        } else if (result.status == 0) {
          EXPECT_EQ(result.out, "published\n") << label;
          EXPECT_TRUE(published()) << label;
        } else {
          EXPECT_EQ(result.out, "") << label << " ended before publishing: " << result.err;
          EXPECT_FALSE(published()) << label;
        }
        expectNothingLost(label);
        restage();
      }
    }
    EXPECT_GE(refusedWithMessage, call.needed) << call.syscalls.front();
  }
}

TEST_F(ReelsmithPublishFaults, RenameRefusalsBySort) {
  struct Case {
    const char* error;
    int status;
    std::string out, err;
  } cases[] = {
      // The name was taken between the checks and the rename.
      {"EEXIST", 0, "occupied\n", ""},
      // File systems that cannot rename without replacing.
      {"EINVAL", 1, "", destinationMessage},
      {"ENOSYS", 1, "", destinationMessage},
      {"ENOTSUP", 1, "", destinationMessage},
      {"EXDEV", 1, "", destinationMessage},
      {"EACCES", 1, "", destinationMessage},
      {"ENOSPC", 1, "", destinationMessage},
  };
  for (const Case& c : cases) {
    harness::RunResult result = faulted({"--program-only", "renameat2", c.error});
    EXPECT_EQ(result.status, c.status) << c.error;
    EXPECT_EQ(result.out, c.out) << c.error;
    EXPECT_EQ(result.err, c.err) << c.error;
    EXPECT_FALSE(published()) << c.error;
    expectNothingLost(c.error);
  }
}

TEST_F(ReelsmithPublishFaults, LostResultWordStillMeansPublished) {
  // Standard output refuses the word: the move has happened and is not undone.
  harness::RunResult result = faulted({"--program-only", "--nth", "1", "write", "EIO"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(published());
  expectNothingLost("write");
}

}  // namespace
