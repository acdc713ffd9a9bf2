// A photo that changes while it is streamed. The program blocks on a small, undrained
// output pipe after its MTIME line, the test changes the file, and only then reads on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "harness/temp_dir.h"
#include "shelf_files.h"

using namespace shelfscan_test;

namespace {

constexpr size_t kSize = 1 << 20;  // far more than the pipe and the transfer buffer hold

void append(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "more", 4), 4);
  close(fd);
}

void rewrite_with_new_time(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::string other = sample_bytes(kSize + 7).substr(7);
  ASSERT_EQ(pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
  close(fd);
  set_time(path, 1700000005, 0);
}

void shorten(const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 200000), 0); }

void touch_within_the_same_millisecond(const std::string& path) {
  set_time(path, 1700000000, 500999999);
}

TEST(ShelfscanStreamChange, ChangesWhileStreamingAreCaught) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    int status;
    std::string err_after_mtime;
  };
  const Case cases[] = {
      {"grew", append, 2, "Source grew while reading.\n"},
      {"rewritten", rewrite_with_new_time, 2, "Source changed while reading.\n"},
      {"shortened", shorten, 2, "read photo: No data available\n"},
      // Size and time equal to the millisecond: indistinguishable from no change.
      {"touched", touch_within_the_same_millisecond, 0, ""},
  };
  for (const auto& c : cases) {
    harness::TempDir dir;
    std::string bytes = sample_bytes(kSize);
    make_file(dir / "p.jpg", bytes, 1700000000, 500000000);
    ChildOptions options;
    options.args = {"read", dir.path(), std::to_string(kSize), "1700000000500", "p.jpg"};
    options.pipe_capacity = 4096;
    Child child(options);
    ASSERT_EQ(child.read_error_line(), "MTIME 1700000000500\n") << c.what;
    c.change(dir / "p.jpg");
    auto r = child.finish();
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err_after_mtime) << c.what;
    // Never more than the expected count, even from a file that grew.
    EXPECT_LE(r.out.size(), kSize) << c.what;
    if (c.status == 0) {
      EXPECT_TRUE(r.out == bytes) << c.what;
    }
  }
}

}  // namespace
