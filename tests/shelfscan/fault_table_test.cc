// Both commands under a failing system call: for each call a command makes, the run where
// exactly that call fails (faultrun fails it in the kernel, whoever in the process makes
// it). The message must be the one for that step and the status 2, or the run must be one
// the caller can take as it is; nothing on disk changes.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/run_program.h"
#include "harness/temp_dir.h"
#include "shelf_files.h"

using namespace shelfscan_test;

namespace {

struct Outcome {
  enum Kind { system, fixed, clean, printed, mtime_lost } kind;
  std::string text;
  bool after_mtime = false;  // the MTIME line was written before the failure
};
Outcome sys(const std::string& context, bool after_mtime = false) {
  return {Outcome::system, context, after_mtime};
}
Outcome fixed(const std::string& message, bool after_mtime = false) {
  return {Outcome::fixed, message, after_mtime};
}
// As without any fault: the refused call is one the command does not depend on.
const Outcome kClean{Outcome::clean, ""};
// The MTIME line itself was refused; the bytes still arrive, and the caller that finds
// no MTIME line does not take them.
const Outcome kMtimeLost{Outcome::mtime_lost, ""};
// Status 0 with this listing.
Outcome listed(const std::string& out) { return {Outcome::printed, out}; }

struct Scenario {
  std::string label;
  std::vector<std::string> words;  // after the program name; "@" stands for the folder
  std::map<std::string, std::vector<Outcome>> calls;
};

const char kPhoto[] = "photo";

std::vector<Scenario> scenarios() {
  return {
      {
          .label = "list",
          .words = {"list", "@", "photos"},
          .calls =
              {{"openat", {sys("open selected folder"), sys("open child directory")}},
               // fdopendir's own check, the entry, then the C library looking at standard output.
               {"newfstatat", {sys("list folder"), listed("X\t702e6a7067\t0\t0\t0\n"), kClean}},
               {"getdents64", {sys("read folder"), sys("read folder")}},
               {"close", {kClean, sys("close folder")}},
               {"write", {sys("write listing")}}},
      },
      {
          .label = "read",
          .words = {"read", "@", "5", "0", "photos", "p.jpg"},
          .calls = {{"openat",
                     {sys("open selected folder"), sys("open child directory"), sys("open photo")}},
                    {"newfstatat",
                     {sys("stat photo"), kClean, fixed("Source changed while reading.", true)}},
                    {"read", {sys("read photo", true), fixed("Source grew while reading.", true)}},
                    {"write", {kMtimeLost, sys("flush photo", true)}},
                    {"close", {kClean, kClean, kClean}}},
      },
  };
}

const char* const kSyscalls[] = {"openat", "newfstatat", "fstat", "getdents64",
                                 "read",   "write",      "close"};

class ShelfscanFaultTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir_ / "photos").c_str(), 0755), 0);
    make_file(dir_ / "photos/p.jpg", kPhoto, 1700000000, 250000000);
    harness::RunOptions probe;
    probe.args = {"--program-only", "--nth", "1", "read", "EINVAL", "/bin/true"};
    if (harness::run(harness::program_path("faultrun"), probe).status != 0) {
      GTEST_SKIP() << "faultrun cannot install a seccomp filter here";
    }
  }

  harness::RunResult run(const Scenario& scenario, std::vector<std::string> fault) {
    fault.push_back(harness::program_path("shelfscan"));
    for (const std::string& word : scenario.words)
      fault.push_back(word == "@" ? dir_.path() : word);
    harness::RunOptions options;
    options.args = fault;
    options.timeout = std::chrono::milliseconds(20000);
    return harness::run(harness::program_path("faultrun"), options);
  }

  void expect_untouched() {
    EXPECT_EQ(harness::read_file(dir_ / "photos/p.jpg"), kPhoto);
    EXPECT_EQ(mtime_ms_of(dir_ / "photos/p.jpg"), 1700000000250);
  }

  void expect_outcome(const harness::RunResult& result, const Outcome& expected,
                      const harness::RunResult& clean) {
    const std::string mtime = "MTIME 1700000000250\n";
    switch (expected.kind) {
      case Outcome::system:
      case Outcome::fixed: {
        std::string message = expected.kind == Outcome::fixed
                                  ? expected.text + "\n"
                                  : expected.text + ": " + strerror(EIO) + "\n";
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, (expected.after_mtime ? mtime : "") + message);
        // Whatever reached standard output is a part the caller throws away.
        EXPECT_EQ(clean.out.compare(0, result.out.size(), result.out), 0) << result.out;
        return;
      }
      case Outcome::clean:
        EXPECT_EQ(result.status, clean.status);
        EXPECT_EQ(result.out, clean.out);
        EXPECT_EQ(result.err, clean.err);
        return;
      case Outcome::printed:
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, expected.text);
        EXPECT_EQ(result.err, "");
        return;
      case Outcome::mtime_lost:
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, clean.out);
        EXPECT_EQ(result.err, "");
        return;
    }
  }

  harness::TempDir dir_;      // the selected folder
  harness::TempDir scratch_;  // faultrun's count
};

TEST_F(ShelfscanFaultTable, EveryFailingCallGivesItsMessage) {
  for (const Scenario& scenario : scenarios()) {
    // A plain run is the reference.
    std::vector<std::string> words;
    for (const std::string& word : scenario.words)
      words.push_back(word == "@" ? dir_.path() : word);
    harness::RunResult clean = shelfscan(words);
    ASSERT_EQ(clean.status, 0) << clean.err;
    for (const char* syscall : kSyscalls) {
      SCOPED_TRACE(scenario.label + ", " + syscall);
      auto row = scenario.calls.find(syscall);
      std::vector<Outcome> outcomes =
          row == scenario.calls.end() ? std::vector<Outcome>{} : row->second;
      std::string count_file = scratch_ / "count";
      auto counted = run(scenario, {"--program-only", "--count", count_file, syscall, "EIO"});
      EXPECT_EQ(counted.status, 0);
      EXPECT_EQ(counted.out, clean.out);
      ASSERT_EQ(std::stoul(harness::read_file(count_file)), outcomes.size()) << "calls made";
      unlink(count_file.c_str());
      for (size_t n = 1; n <= outcomes.size(); ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        auto result = run(scenario, {"--program-only", "--nth", std::to_string(n), syscall, "EIO"});
        expect_outcome(result, outcomes[n - 1], clean);
        expect_untouched();
      }
    }
  }
}

}  // namespace
