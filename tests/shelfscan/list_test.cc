// List lines: kind letters, hex names, sizes, millisecond times, and the stream order.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "harness/temp_dir.h"
#include "shelf_files.h"
#include "syscall_fault.h"

using namespace shelfscan_test;

namespace {

// Puts back the newline that getline removes, so an element can be compared directly with what
// line() builds.
std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

// Ignores the order of the lines but still counts them, so an entry listed twice does not pass for
// one listed once.
std::multiset<std::string> line_set(const std::string& out) {
  auto lines = lines_of(out);
  return {lines.begin(), lines.end()};
}

// Builds the expected line: line('F', "ab", 2, 5) gives F, 6162, 2, 5 and 0, separated by tabs and
// ended by a newline.
std::string line(char kind, const std::string& name, unsigned long long size, long long ms) {
  return std::string(1, kind) + "\t" + hex(name) + "\t" + std::to_string(size) + "\t" +
         std::to_string(ms) + "\t0\n";
}

// Names in the order the folder's own directory stream returns them.
std::vector<std::string> stream_order(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // The listing has no lines for these two entries, so they are dropped here to keep both
    // sequences the same length.
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

TEST(ShelfscanList, EveryKindOfEntryGetsItsLetter) {
  harness::TempDir dir;
  make_file(dir / "photo.jpg", "12345", 1700000000, 123456789);
  ASSERT_EQ(symlink("photo.jpg", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere/at/all", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = dir / "sock";
  // Strictly shorter than the array, so the zeroed address still ends in a NUL after the copy.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  // Binding is what creates the socket's entry in the folder, and the entry stays after the
  // descriptor is closed.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(sock);
  ASSERT_EQ(mkdir((dir / "album").c_str(), 0700), 0);
  // set_time does not follow a final link, so the links get times of their own and photo.jpg keeps
  // the one it was made with. It also works on the dangling link, which has no target to change.
  set_time(dir / "link", 1600000000, 1000000);
  set_time(dir / "dangling", 1600000001, 2000000);
  set_time(dir / "pipe", 1600000002, 3000000);
  set_time(dir / "sock", 1600000003, 4000000);
  set_time(dir / "album", 1600000004, 5000000);

  auto r = shelfscan({"list", dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // A directory's size depends on the file system, so it is looked up instead of written as a
  // constant.
  unsigned long long album_size = static_cast<unsigned long long>(status_of(dir / "album").st_size);
  // A link's size is the length of its target text: 9 for "photo.jpg" and 14 for "nowhere/at/all".
  // Each time adds whole milliseconds to the seconds, so 1600000001 s and 2000000 ns give
  // 1600000001002.
  EXPECT_EQ(line_set(r.out), (std::multiset<std::string>{
                                 line('F', "photo.jpg", 5, 1700000000123),
                                 line('L', "link", 9, 1600000000001),  // the link's own size
                                 line('L', "dangling", 14, 1600000001002),
                                 line('O', "pipe", 0, 1600000002003),
                                 line('O', "sock", 0, 1600000003004),
                                 line('D', "album", album_size, 1600000004005),
                             }));
}

TEST(ShelfscanList, EntryWithoutStatusIsListedAsX) {
  harness::TempDir dir;
  make_file(dir / "one.jpg", "1");
  ASSERT_EQ(mkdir((dir / "two").c_str(), 0700), 0);
  // Every status call on an entry fails, as when entries vanish between reading and stat.
  ChildOptions options;
  options.args = {"list", dir.path()};
  // Position 3 of newfstatat holds the flags. Only calls whose flags equal AT_SYMLINK_NOFOLLOW
  // fail, so status calls made with other flags still work.
  options.in_child = fail_syscall("newfstatat", ENOENT, 3, AT_SYMLINK_NOFOLLOW);
  Child child(options);
  auto r = child.finish();
  // A missing status is not an error of the run: both entries keep their names, with zeros for
  // size and time, and the program ends with 0.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(line_set(r.out), (std::multiset<std::string>{"X\t" + hex("one.jpg") + "\t0\t0\t0\n",
                                                         "X\t" + hex("two") + "\t0\t0\t0\n"}));
}

// A Linux file name may hold any byte except NUL and the slash, up to 255 bytes. The names cover
// the bytes that would break a tab-separated line, invalid UTF-8, and dot names that are ordinary
// entries.
TEST(ShelfscanList, NamesOfAnyBytesArriveIntact) {
  harness::TempDir dir;
  const std::vector<std::string> names = {
      "tab\tname",
      "line\nbreak",
      "bad\xff\xfe utf8",
      "\x80",
      "caf\xc3\xa9.jpg",
      ".hidden",
      "...",
      "ctrl \x01\x7f and a \\ backslash",
      std::string(255, 'n'),
  };
  std::multiset<std::string> expected;
  for (const auto& name : names) {
    make_file(dir / name, "ab", 1700000000, 0);
    expected.insert(line('F', name, 2, 1700000000000));
  }
  auto r = shelfscan({"list", dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(line_set(r.out), expected);
  // The expected lines come from the tests' own hex(), so this literal pins the encoding
  // independently of that helper.
  EXPECT_NE(r.out.find("\t746162096e616d65\t"), std::string::npos);  // the tab as "09"
}

TEST(ShelfscanList, TimesAreWholeMillisecondsRoundedDown) {
  struct Case {
    long long seconds;
    long nanoseconds;
    long long ms;
  };
  // Nanoseconds are divided by 1000000 and the remainder dropped, so 999999 gives 0. For -2 s and
  // 500000000 ns the sum is -2000 + 500 = -1500.
  const Case cases[] = {
      {1700000000, 123456789, 1700000000123},
      {1700000000, 999999999, 1700000000999},
      {1, 0, 1000},
      {0, 999999, 0},
      {-2, 500000000, -1500},  // before 1970: the seconds are negative, the fraction is not
      {4102444800, 1000000, 4102444800001},
  };
  harness::TempDir dir;
  std::multiset<std::string> expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string name = "t" + std::to_string(i);
    make_file(dir / name, "", cases[i].seconds, cases[i].nanoseconds);
    expected.insert(line('F', name, 0, cases[i].ms));
  }
  auto r = shelfscan({"list", dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(line_set(r.out), expected);
}

TEST(ShelfscanList, EmptyFolderGivesNoLines) {
  harness::TempDir dir;
  auto r = shelfscan({"list", dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(ShelfscanList, LinesFollowTheDirectoryStreamOrder) {
  harness::TempDir dir;
  // Long names push the listing over several output buffers.
  for (int i = 0; i < 400; ++i) {
    // The number in front keeps names unique. The filler is 200 to 252 characters long, so with at
    // most three digits a name never exceeds the 255-byte limit; i = 105 reaches it exactly. In
    // hex each name takes over 400 characters.
    std::string name =
        std::to_string(i) + std::string(200 + i % 53, static_cast<char>('a' + i % 26));
    make_file(dir / name, std::string(static_cast<size_t>(i), 'x'), 1700000000 + i, 0);
  }
  auto r = shelfscan({"list", dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  // Nothing changes the folder between the run and this second reading, so both are expected to
  // see the same order.
  auto order = stream_order(dir.path());
  // Must stop the test on a mismatch, since the loop indexes lines by positions in order.
  ASSERT_EQ(lines.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    auto st = status_of(dir / order[i]);
    EXPECT_EQ(lines[i], line('F', order[i], static_cast<unsigned long long>(st.st_size),
                             st.st_mtim.tv_sec * 1000LL));
  }
}

TEST(ShelfscanList, FolderReadErrorIsReported) {
  harness::TempDir dir;
  make_file(dir / "a.jpg", "a");
  ChildOptions options;
  options.args = {"list", dir.path()};
  // Opening the folder still works; only reading its entries fails. With no argument position
  // given, every getdents64 call is refused.
  options.in_child = fail_syscall("getdents64", EIO);
  Child child(options);
  auto r = child.finish();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "read folder: Input/output error\n");
}

// A listing that could not be written in full must not end as a success.
TEST(ShelfscanList, UnwritableOutputFails) {
  harness::TempDir dir;
  make_file(dir / "a.jpg", "a");
  ChildOptions options;
  options.args = {"list", dir.path()};
  // Every write to /dev/full fails with ENOSPC, so even a listing of one short line cannot be
  // delivered.
  options.output_path = "/dev/full";
  Child child(options);
  auto r = child.finish();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "write listing: No space left on device\n");
}

}  // namespace
