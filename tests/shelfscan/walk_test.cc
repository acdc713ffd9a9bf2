// The command line, and the walk from the selected folder down through the components.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "harness/temp_dir.h"
#include "shelf_files.h"

using shelfscan_test::hex;
using shelfscan_test::make_file;
using shelfscan_test::shelfscan;

namespace {

// The complete error output when too few words are given, compared exactly.
const std::string kUsage = "usage: shelfscan list|read source [size mtime] [components...]\n";

// The program's own name counts as the first word, so these runs have one or two. The count is
// checked before the command, which is why "bogus" gets the usage text here and not the silent
// ending of an unknown command.
TEST(ShelfscanDispatch, FewerThanThreeWordsPrintUsage) {
  for (auto args : {std::vector<std::string>{}, {"list"}, {"read"}, {"bogus"}}) {
    auto r = shelfscan(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
}

TEST(ShelfscanDispatch, UnknownCommandsAndShortReadEndSilently) {
  harness::TempDir dir;
  make_file(dir / "a.jpg", "abc");
  // Commands match exactly, including case and trailing blanks. A read needs at least six words:
  // program, command, source, size, time and name.
  const std::vector<std::vector<std::string>> cases = {
      {"LIST", dir.path()},          {"Read", dir.path(), "3", "0", "a.jpg"},
      {"lis", dir.path()},           {"list ", dir.path()},
      {"read", dir.path()},          {"read", dir.path(), "3", "0"},  // five words: no name
      {"stat", dir.path(), "a.jpg"},
  };
  for (const auto& args : cases) {
    auto r = shelfscan(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
}

TEST(ShelfscanWalk, ComponentRuleIsEnforced) {
  harness::TempDir dir;
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
  const std::string too_long(256, 'a');
  // The folder "sub" exists, so "sub/" would open if it reached the system; its refusal comes from
  // the name rule. The last case is one byte over the 255 allowed.
  for (const std::string& bad : {std::string(""), std::string("."), std::string(".."),
                                 std::string("sub/"), std::string("a\\b"), too_long}) {
    auto r = shelfscan({"list", dir.path(), bad});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.out, "") << bad;
    EXPECT_EQ(r.err, "invalid path component\n") << bad;
  }
}

TEST(ShelfscanWalk, UnusualButValidComponentsAreFollowed) {
  harness::TempDir dir;
  const std::string longest(255, 'z');
  // Only "." and ".." are special among dot names; "..." and ".x" are ordinary folders.
  for (const std::string& name :
       {std::string("..."), std::string(".x"), std::string("a b"), longest}) {
    ASSERT_EQ(mkdir((dir / name).c_str(), 0700), 0);
    make_file(dir / name + "/inside", "1234", 1700000000, 5000000);
    auto r = shelfscan({"list", dir.path(), name});
    EXPECT_EQ(r.status, 0) << name << r.err;
    // Four bytes, and 5000000 ns become 5 ms after 1700000000000. The folders made in earlier
    // rounds lie beside this one and must not appear.
    EXPECT_EQ(r.out, "F\t" + hex("inside") + "\t4\t1700000000005\t0\n") << name;
  }
}

TEST(ShelfscanWalk, DescendsSeveralLevels) {
  harness::TempDir dir;
  ASSERT_EQ(mkdir((dir / "2024").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "2024/summer").c_str(), 0700), 0);
  make_file(dir / "2024/summer/beach.jpg", "wave", 1700000001, 0);
  // Lies one level above the folder asked for, so a walk that stopped early would list it.
  make_file(dir / "2024/top.jpg", "x");
  auto r = shelfscan({"list", dir.path(), "2024", "summer"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "F\t" + hex("beach.jpg") + "\t4\t1700000001000\t0\n");
}

TEST(ShelfscanWalk, ComponentsAreCheckedOnlyAfterTheLevelsAboveOpen) {
  harness::TempDir dir;
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
  make_file(dir / "file", "x");
  ASSERT_EQ(symlink("sub", (dir / "link").c_str()), 0);
  struct Case {
    std::vector<std::string> components;
    std::string err;
  };
  // Each level is checked and opened before the next is looked at, so the first bad component
  // decides the message. In "missing", ".." the open fails before ".." is judged; with the two
  // swapped, the name rule answers first.
  const Case cases[] = {
      {{"missing", ".."}, "open child directory: No such file or directory\n"},
      {{"..", "missing"}, "invalid path component\n"},
      {{"sub", "missing"}, "open child directory: No such file or directory\n"},
      {{"sub", "."}, "invalid path component\n"},
      {{"file"}, "open child directory: Not a directory\n"},
      // A link to a directory is not followed, not even to a folder inside the selection.
      {{"link"}, "open child directory: Not a directory\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"list", dir.path()};
    args.insert(args.end(), c.components.begin(), c.components.end());
    auto r = shelfscan(args);
    EXPECT_EQ(r.status, 2) << c.components[0];
    EXPECT_EQ(r.out, "") << c.components[0];
    EXPECT_EQ(r.err, c.err) << c.components[0];
  }
}

// Only the last part of the selected path is barred from being a link: "alias/inner" passes
// through a link and is listed, while "inner-alias" points to that same folder and is refused with
// the message a plain file gets.
TEST(ShelfscanWalk, SelectedFolderMustNotEndInALink) {
  harness::TempDir dir;
  ASSERT_EQ(mkdir((dir / "real").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "real/inner").c_str(), 0700), 0);
  make_file(dir / "real/inner/p.jpg", "p");
  make_file(dir / "plain", "p");
  ASSERT_EQ(symlink("real", (dir / "alias").c_str()), 0);
  ASSERT_EQ(symlink("real/inner", (dir / "inner-alias").c_str()), 0);

  // Links higher up in the path are followed.
  auto through = shelfscan({"list", dir / "alias/inner"});
  EXPECT_EQ(through.status, 0) << through.err;
  EXPECT_EQ(through.out, "F\t" + hex("p.jpg") + "\t1\t1700000000000\t0\n");

  const std::pair<std::string, std::string> failures[] = {
      {dir / "inner-alias", "open selected folder: Not a directory\n"},
      {dir / "missing", "open selected folder: No such file or directory\n"},
      {dir / "plain", "open selected folder: Not a directory\n"},
  };
  for (const auto& [path, err] : failures) {
    auto r = shelfscan({"list", path});
    EXPECT_EQ(r.status, 2) << path;
    EXPECT_EQ(r.out, "") << path;
    EXPECT_EQ(r.err, err) << path;
  }
}

#ifndef PHOTOTOOLS_SANITIZE
// The host ships the program on its own, so it may need nothing but the C runtime.
TEST(ShelfscanLink, NeedsOnlyTheCRuntime) {
  if (access("/usr/bin/readelf", X_OK) != 0) GTEST_SKIP() << "readelf not installed";
  std::string command = "/usr/bin/readelf -d '" + harness::program_path("shelfscan") + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> needed;
  char line[1024];
  while (fgets(line, sizeof line, pipe)) {
    std::string text = line;
    if (text.find("(NEEDED)") == std::string::npos) continue;
    // The library name stands between square brackets, so "[libc.so.6]" yields "libc.so.6".
    auto open = text.find('['), close = text.find(']');
    needed.insert(text.substr(open + 1, close - open - 1));
  }
  // A non-zero result means that readelf failed, and the names collected so far could not be
  // relied on.
  ASSERT_EQ(pclose(pipe), 0);
  // The set must match exactly: one more shared library, such as libstdc++, fails the test, and so
  // does a program with no dependency at all.
  EXPECT_EQ(needed, std::set<std::string>{"libc.so.6"});
}
#endif

}  // namespace
