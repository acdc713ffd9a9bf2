// Streaming one photo: argument checks, the review checks, the MTIME line and the bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "harness/temp_dir.h"
#include "shelf_files.h"

using namespace shelfscan_test;

namespace {

// The whole error output expected when the file's type or size does not fit the request. It is
// compared exactly, so no MTIME line may come before it.
const std::string kReview = "Source changed since review. Review it again before publishing.\n";
constexpr size_t kLimit = 26214400;

// Takes the time from the file itself, for tests that do not spell out the milliseconds.
std::string mtime_line(const std::string& path) {
  return "MTIME " + std::to_string(mtime_ms_of(path)) + "\n";
}

TEST(ShelfscanRead, StreamsExactlyTheFileAfterItsMtimeLine) {
  harness::TempDir dir;
  // Sizes around the 65,536-byte transfer buffer.
  for (size_t size : {size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{300001}}) {
    std::string bytes = sample_bytes(size);
    make_file(dir / "p.jpg", bytes, 1700000000, 987654321);
    // The reviewed time 0 differs from the file's own time, yet the run must succeed: the argument
    // has to be well formed but is not compared with the file.
    auto r = shelfscan({"read", dir.path(), std::to_string(size), "0", "p.jpg"});
    EXPECT_EQ(r.status, 0) << size << r.err;
    EXPECT_EQ(r.err, "MTIME 1700000000987\n") << size;
    // EXPECT_TRUE keeps the binary contents out of the failure message, which gives only the two
    // sizes.
    EXPECT_TRUE(r.out == bytes) << size << ": " << r.out.size() << " bytes arrived";
  }
}

TEST(ShelfscanRead, MtimeLineComesBeforeTheFirstByte) {
  harness::TempDir dir;
  std::string bytes = sample_bytes(200000);
  make_file(dir / "p.jpg", bytes, 1650000000, 42000000);
  ChildOptions options;
  options.args = {"read", dir.path(), "200000", "0", "p.jpg"};
  options.merge_error = true;  // one pipe keeps the order in which both streams were written
  Child child(options);
  auto r = child.finish();
  EXPECT_EQ(r.status, 0);
  // The line must be an exact prefix of the merged stream, so a photo byte written ahead of it
  // would fail the comparison.
  EXPECT_TRUE(r.out == "MTIME 1650000000042\n" + bytes);
}

TEST(ShelfscanRead, SizeLimitHoldsOnBothSides) {
  harness::TempDir dir;
  std::string bytes = sample_bytes(kLimit + 1);
  // The limit is inclusive: a file of exactly 26214400 bytes is streamed in full.
  make_file(dir / "big.jpg", bytes.substr(0, kLimit));
  auto at_limit = shelfscan({"read", dir.path(), std::to_string(kLimit), "0", "big.jpg"});
  EXPECT_EQ(at_limit.status, 0) << at_limit.err;
  EXPECT_EQ(at_limit.err, mtime_line(dir / "big.jpg"));
  EXPECT_TRUE(at_limit.out == bytes.substr(0, kLimit));

  // One byte more is refused as an argument, before the file is even looked at.
  make_file(dir / "big.jpg", bytes);
  auto above = shelfscan({"read", dir.path(), std::to_string(kLimit + 1), "0", "big.jpg"});
  EXPECT_EQ(above.status, 2);
  EXPECT_EQ(above.out, "");
  // Here the file really has the requested size, so silence shows that the number alone was
  // refused; a file that was opened and accepted would have produced an MTIME line.
  EXPECT_EQ(above.err, "");
}

TEST(ShelfscanRead, MalformedArgumentsEndSilently) {
  harness::TempDir dir;
  make_file(dir / "p.jpg", "12345");
  struct Case {
    std::string size, mtime;
  };
  const Case cases[] = {
      {"", "0"},
      {"abc", "0"},
      {"5x", "0"},
      {"5 ", "0"},
      {"0x5", "0"},
      {"26214401", "0"},
      {"18446744073709551616", "0"},  // overflows
      {"-1", "0"},                    // wraps to a huge count
      {"5", ""},
      {"5", "soon"},
      {"5", "1.5"},
      {"5", "12 "},
      {"5", "9223372036854775808"},  // overflows
  };
  for (const auto& c : cases) {
    // The missing folder proves the order of the checks: had the source been opened first, the run
    // would report that failure instead of ending silently.
    for (const std::string& source : {dir.path(), dir / "missing"}) {
      auto r = shelfscan({"read", source, c.size, c.mtime, "p.jpg"});
      EXPECT_EQ(r.status, 2) << "'" << c.size << "' '" << c.mtime << "'";
      EXPECT_EQ(r.out, "") << "'" << c.size << "' '" << c.mtime << "'";
      EXPECT_EQ(r.err, "") << "'" << c.size << "' '" << c.mtime << "'";
    }
  }
}

// Leading blanks and a sign are accepted before the digits, as strtoll does, whereas the malformed
// cases above have trailing characters or no digits. The lowest 64-bit value is still in range.
TEST(ShelfscanRead, AnyWellFormedReviewedTimeIsAccepted) {
  harness::TempDir dir;
  make_file(dir / "p.jpg", "12345", 1700000000, 0);
  const std::pair<std::string, std::string> cases[] = {
      {"5", "1700000000000"},
      {"5", "-5"},
      {"5", "+3"},
      {"5", " 7"},
      {" 5", "0"},
      {"+5", "0"},
      {"5", "-9223372036854775808"},
  };
  for (const auto& [size, mtime] : cases) {
    auto r = shelfscan({"read", dir.path(), size, mtime, "p.jpg"});
    EXPECT_EQ(r.status, 0) << "'" << size << "' '" << mtime << "' " << r.err;
    // The line carries the file's own time, whatever time was passed in.
    EXPECT_EQ(r.err, "MTIME 1700000000000\n");
    EXPECT_EQ(r.out, "12345");
  }
}

TEST(ShelfscanRead, FilesThatNoLongerMatchTheReviewAreRefused) {
  harness::TempDir dir;
  make_file(dir / "p.jpg", "12345");
  make_file(dir / "empty.jpg", "");
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);  // nobody writes: opening must not wait
  // The file has 5 bytes, so 4 and 6 miss by one. For empty.jpg with 0 and the pipe with 0 the
  // size does match, and they are refused all the same: an empty photo is not accepted, nor is
  // anything but a regular file.
  const std::pair<std::string, std::string> cases[] = {
      {"p.jpg", "4"},  {"p.jpg", "6"}, {"p.jpg", "0"}, {"empty.jpg", "0"},
      {"folder", "5"}, {"pipe", "5"},  {"pipe", "0"},
  };
  for (const auto& [name, size] : cases) {
    auto r = shelfscan({"read", dir.path(), size, "0", name});
    // Opening a FIFO for reading normally blocks until a writer appears; a program that waited
    // there would show up as a timeout.
    EXPECT_FALSE(r.timed_out) << name;
    EXPECT_EQ(r.status, 2) << name << " " << size;
    EXPECT_EQ(r.out, "") << name << " " << size;
    EXPECT_EQ(r.err, kReview) << name << " " << size;
  }
}

TEST(ShelfscanRead, PhotoThatCannotBeOpenedIsReported) {
  harness::TempDir dir;
  make_file(dir / "p.jpg", "12345");
  ASSERT_EQ(symlink("p.jpg", (dir / "link.jpg").c_str()), 0);
  // The link's target exists and has the requested 5 bytes, so its failure comes only from
  // refusing to follow a final link. A backslash is refused although Linux allows it in names, and
  // 256 bytes is one more than the longest name.
  const std::pair<std::string, std::string> cases[] = {
      {"missing.jpg", "open photo: No such file or directory\n"},
      {"link.jpg", "open photo: Too many levels of symbolic links\n"},
      {"", "invalid file name\n"},
      {".", "invalid file name\n"},
      {"..", "invalid file name\n"},
      {"a/p.jpg", "invalid file name\n"},
      {"a\\p.jpg", "invalid file name\n"},
      {std::string(256, 'p'), "invalid file name\n"},
  };
  for (const auto& [name, err] : cases) {
    auto r = shelfscan({"read", dir.path(), "5", "0", name});
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, err) << name;
  }
}

TEST(ShelfscanRead, ComponentsLeadToTheFolderOfThePhoto) {
  harness::TempDir dir;
  ASSERT_EQ(mkdir((dir / "2024").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "2024/trip").c_str(), 0700), 0);
  make_file(dir / "top.jpg", "top", 1700000000, 0);
  make_file(dir / "2024/trip/deep.jpg", "deep!", 1700000001, 0);
  make_file(dir / std::string(255, 'q'), "q", 1700000002, 0);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // The words after the source are size, time, any components and last the name. With "2024" and
  // "deep.jpg" the walk stops one level too high, so the photo is not found. "2024", ".." and
  // "top.jpg" would lead to an existing file, but ".." is refused as a component.
  const Case cases[] = {
      {{"3", "0", "top.jpg"}, 0, "top", "MTIME 1700000000000\n"},
      {{"5", "0", "2024", "trip", "deep.jpg"}, 0, "deep!", "MTIME 1700000001000\n"},
      {{"1", "0", std::string(255, 'q')}, 0, "q", "MTIME 1700000002000\n"},
      {{"5", "0", "2024", "deep.jpg"}, 2, "", "open photo: No such file or directory\n"},
      {{"5", "0", "2024", "..", "top.jpg"}, 2, "", "invalid path component\n"},
      {{"5", "0", "nope", "deep.jpg"}, 2, "", "open child directory: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"read", dir.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = shelfscan(args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
}

// An output that refuses the bytes is a failure, never a short success.
TEST(ShelfscanRead, RefusedOutputIsReported) {
  harness::TempDir dir;
  make_file(dir / "small.jpg", "12345", 1700000000, 0);
  make_file(dir / "large.jpg", sample_bytes(300000), 1700000000, 0);
  // Five bytes stay in the buffer, so the error appears only at the flush; 300000 bytes overflow
  // it, and the error appears while sending.
  const std::pair<std::string, std::string> cases[] = {
      {"small.jpg", "flush photo: No space left on device\n"},  // fits the stream's buffer
      {"large.jpg", "send photo: No space left on device\n"},
  };
  for (const auto& [name, message] : cases) {
    ChildOptions options;
    // The size must match the file, or the run would end at the size check without writing
    // anything.
    options.args = {"read", dir.path(), name == "small.jpg" ? "5" : "300000", "0", name};
    options.output_path = "/dev/full";
    Child child(options);
    auto r = child.finish();
    EXPECT_EQ(r.status, 2) << name;
    // The MTIME line still arrives because it goes to the error stream, which is not redirected to
    // /dev/full.
    EXPECT_EQ(r.err, "MTIME 1700000000000\n" + message) << name;
  }
}

TEST(ShelfscanRead, ReaderThatGoesAwayEndsTheRunWithStatusTwo) {
  harness::TempDir dir;
  make_file(dir / "p.jpg", sample_bytes(1 << 20), 1700000000, 0);
  ChildOptions options;
  options.args = {"read", dir.path(), std::to_string(1 << 20), "0", "p.jpg"};
  // A megabyte cannot fit in a 4096-byte pipe, so the program still has bytes to write when the
  // reader closes its end.
  options.pipe_capacity = 4096;
  Child child(options);
  // Waiting for this line shows that the file was accepted before the output is closed. It is
  // consumed here, so the error text checked at the end holds only what follows it.
  EXPECT_EQ(child.read_error_line(), "MTIME 1700000000000\n");
  child.close_output();
  auto r = child.finish();
  // The broken pipe must come back as a write error with a message and an ordinary exit status,
  // not as death by SIGPIPE.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "send photo: Broken pipe\n");
}

}  // namespace
