// The harness itself: bytes in and out unchanged, statuses, signals and time limits.
#include <gtest/gtest.h>

#include "harness/run_program.h"
#include "harness/temp_dir.h"

using harness::run;
using harness::RunOptions;

TEST(Harness, PassesStandardInputThroughByteForByte) {
  RunOptions o;
  std::string input(300000, '\0');
  // Seven and 256 share no factor, so every byte value occurs, NUL and newline included. The size
  // exceeds a default Linux pipe, so input and output have to be moved in turns.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7);
  o.input = input;
  auto r = run("/bin/cat", o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, input);
  EXPECT_EQ(r.err, "");
}

TEST(Harness, SeparatesStreamsAndReportsStatus) {
  RunOptions o;
  o.args = {"-c", "printf out; printf err >&2; exit 3"};
  auto r = run("/bin/sh", o);
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.status, 3);
}

TEST(Harness, KillsAHangAtTheTimeLimit) {
  RunOptions o;
  o.args = {"-c", "sleep 30"};
  // Far below the sleep of 30 seconds, so only the kill can end the run this early.
  o.timeout = std::chrono::milliseconds(200);
  auto r = run("/bin/sh", o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
}

TEST(Harness, SetsEnvironmentAndWorkingFolder) {
  harness::TempDir dir;
  RunOptions o;
  // The shell replaces an inherited PWD that does not name its current folder.
  o.args = {"-c", "printf '%s %s' \"$PWD\" \"$FOO\""};
  o.cwd = dir.path();
  o.env = {{"FOO", "bar"}};
  auto r = run("/bin/sh", o);
  EXPECT_EQ(r.out, dir.path() + " bar");
}

TEST(Harness, ChildThatIgnoresInputDoesNotHang) {
  RunOptions o;
  o.args = {"-c", "exit 0"};
  // More than a default pipe holds, so the write is cut short when the child exits.
  o.input = std::string(1 << 20, 'x');
  auto r = run("/bin/sh", o);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.timed_out);
}
