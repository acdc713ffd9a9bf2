// The frame every command shares: usage, the target check and its order, numbers, names,
// dispatch, and how the program is linked.
#include <sys/stat.h>
#include <unistd.h>

#include "drive.h"

namespace drivewarden_test {
namespace {

// Six words are the floor: drivewarden, the command, target, dev, ino and at least one name.
const char kUsage[] = "usage: drivewarden command target dev ino names...\n";

class DrivewardenFrame : public DriveTest {};

TEST_F(DrivewardenFrame, FewerThanSixWordsPrintUsage) {
  Identity id = identity_of(target());
  // Counting the program's own name, these rows have one, two, five and five words. The last one
  // also has an unknown command, a missing target and unreadable numbers, so the word count has to
  // be judged before any of them.
  for (const Words& words : {Words{}, Words{"mkdir"}, Words{"mkdir", target(), id.dev, id.ino},
                             Words{"nonsense", "/nonexistent", "x", "y"}}) {
    SCOPED_TRACE(words.size());
    expect_failure(run(words), kUsage);
  }
}

TEST_F(DrivewardenFrame, UnknownCommandsAndWrongWordCountsAreInvalid) {
  // A row is a command word and its names; the program name, command, target, dev and ino add five
  // words. "mkdirs", "MKDIR" and "" have mkdir's count of six, so only an exact, case-sensitive
  // match can refuse them. The other rows have a known word with a wrong count: remove with five
  // names comes to ten words where eleven are needed.
  const Words cases[] = {
      {"mkdirs", "a"}, {"MKDIR", "a"},       {"mkdir", "a", "b"},
      {"atomic", "a"}, {"publish", "a"},     {"remove", "a", "1", "2", "r", "3"},
      {"", "a"},       {"removeclaim", "a"}, {"truncate", "a", "1", "2", "3", "4"},
  };
  for (const Words& names : cases) {
    Words words = target_words(names[0], Words(names.begin() + 1, names.end()));
    SCOPED_TRACE(names[0] + " with " + std::to_string(words.size() + 1) + " words");
    expect_failure(run(words), "invalid command\n");
  }
  // Had a near miss such as "MKDIR" been run as mkdir, the folder would be here.
  EXPECT_FALSE(harness::exists(at("a")));
}

TEST_F(DrivewardenFrame, TargetThatCannotBeOpenedAsFolder) {
  harness::write_file(at("file"), "x");
  // The link leads to the very folder whose numbers are passed below, so a refusal can only come
  // from the link itself.
  ASSERT_EQ(symlink(target().c_str(), (scratch_ / "link").c_str()), 0);
  Identity id = identity_of(target());
  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {scratch_ / "missing", ENOENT},
      {at("file"), ENOTDIR},
      // A final link, even to the right folder; Linux reports it under O_DIRECTORY as
      // not a directory.
      {scratch_ / "link", ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The numbers are not looked at before the open succeeded.
    expect_failure(run({"mkdir", c.path, "not-a-number", id.ino, "x"}),
                   system_error("open target", c.error));
  }
}

TEST_F(DrivewardenFrame, LinkHigherUpInTargetPathIsFollowed) {
  // Here the link is in the middle of the path: "up" leads back to the scratch folder, and the
  // last component, "drive", is a real folder. Only a link in the last place is refused.
  ASSERT_EQ(symlink(scratch_.path().c_str(), (scratch_ / "up").c_str()), 0);
  Identity id = identity_of(target());
  auto result = run({"mkdir", scratch_ / "up/drive", id.dev, id.ino, "imports"});
  expect_success(result, identity_of(at("imports")).line());
}

TEST_F(DrivewardenFrame, RelativeTargetIsResolvedFromWorkingFolder) {
  Identity id = identity_of(target());
  harness::RunOptions options;
  // "drive" is the target's name inside the scratch folder, so it resolves only because cwd is set
  // to that folder.
  options.args = {"mkdir", "drive", id.dev, id.ino, "imports"};
  options.cwd = scratch_.path();
  auto result = harness::run(harness::program_path("drivewarden"), options);
  expect_success(result, identity_of(at("imports")).line());
}

TEST_F(DrivewardenFrame, TargetCheckComesBeforeCommandAndNumbersInOrder) {
  Identity id = identity_of(target());
  // One more than the real number is still well formed, so these values get through conversion and
  // fail only at the comparison.
  std::string other_ino = std::to_string(std::stoull(id.ino) + 1);
  std::string other_dev = std::to_string(std::stoull(id.dev) + 1);
  // Each row breaks one or two things, and the message shows which check came first. A wrong
  // device with "junk" as inode reports a changed identity, because the inode text is not
  // converted once the device differs. With the right device the same "junk" is reached and is
  // invalid. The last row shows that the command is looked up before its names are checked.
  struct Case {
    Words words;
    std::string message;
  } cases[] = {
      {{"mkdri", target(), id.dev, other_ino, "x"}, "target identity changed\n"},
      {{"mkdir", target(), id.dev, other_ino, "x"}, "target identity changed\n"},
      {{"mkdir", target(), other_dev, id.ino, "x"}, "target identity changed\n"},
      {{"mkdir", target(), other_dev, "junk", "x"}, "target identity changed\n"},
      {{"mkdir", target(), id.dev + "abc", id.ino, "x"}, "invalid identity\n"},
      {{"mkdir", target(), id.dev, "junk", "x"}, "invalid identity\n"},
      {{"mkdir", target(), id.dev, id.ino, "a/b"}, "invalid file name\n"},
      {{"mkdri", target(), id.dev, id.ino, "a/b"}, "invalid command\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    expect_failure(run(c.words), c.message);
  }
}

TEST_F(DrivewardenFrame, NumberArgumentsFollowStrtoull) {
  Identity id = identity_of(target());
  // The type must be unsigned 64-bit, so that 0 - dev wraps instead of going negative. For device
  // 2049 it gives 18446744073709549567, and negating that modulo 2^64 gives 2049 again.
  unsigned long long dev = std::stoull(id.dev);
  // strtoull negates modulo 2^64, so "-(2^64 - dev)" names the same device.
  std::string negated = "-" + std::to_string(0 - dev);
  // Leading white space, a sign and leading zeros are accepted; text without digits or with
  // anything after them is not. Reading is in base 10, so "0x" stops at the x and leaves a rest.
  // 18446744073709551616 is 2^64, one more than the type can hold.
  struct Case {
    std::string dev;
    bool accepted;
  } cases[] = {
      {" " + id.dev, true},
      {"\t" + id.dev, true},
      {"+" + id.dev, true},
      {"000" + id.dev, true},
      {negated, true},
      {"", false},
      {id.dev + " ", false},
      {"+", false},
      {" ", false},
      {"0x" + id.dev, false},
      {"18446744073709551616", false},
      {"99999999999999999999999", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("dev text '" + c.dev + "'");
    auto result = run({"mkdir", target(), c.dev, id.ino, "imports"});
    if (c.accepted) {
      // All accepted spellings make the same name. The first creates the folder and the later ones
      // find it there, which must succeed too and print the same identity. That identity can be
      // read only after the run, since the folder does not exist before the first one.
      expect_success(result, identity_of(at("imports")).line());
    } else {
      expect_failure(result, "invalid identity\n");
    }
  }
}

TEST_F(DrivewardenFrame, NamesAreSingleComponentsOfAtMost255Bytes) {
  // The limit counts bytes, not characters: the accented name takes five. Only the whole names "."
  // and ".." are refused, so "..." and "..x" pass. The backslash is refused although Linux itself
  // would allow it.
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {std::string(255, 'n'), true},
      {".a", true},
      {"...", true},
      {"..x", true},
      {"caf\xc3\xa9", true},
      {std::string(256, 'n'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/", false},
      {"a\\b", false},
      {"\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name '" + c.name + "'");
    auto result = command("mkdir", {c.name});
    if (c.valid) {
      expect_success(result, identity_of(at(c.name)).line());
    } else {
      expect_failure(result, "invalid file name\n");
    }
  }
}

TEST_F(DrivewardenFrame, IdentityLineThatCannotBeWrittenIsAFailure) {
  SKIP_WITHOUT_FAULTS();
  // The fault matches on the first argument, counted from 0, being descriptor 1. Writes to
  // standard error are left alone, so the message can still come out.
  auto result = faulted({"--arg", "0=1", "write", "ENOSPC"}, "mkdir", {"imports"});
  expect_failure(result, system_error("flush result", ENOSPC));
}

// A host that starts the tool with its standard descriptors closed must not get messages
// written into the files the tool opens.
TEST_F(DrivewardenFrame, ClosedStandardDescriptorsNeverReceiveFileData) {
  harness::write_file(at("ledger"), "kept\n");
  // The second name makes append refuse the ledger, so the tool has a message to print at a time
  // when it has had the ledger open.
  ASSERT_EQ(link(at("ledger").c_str(), (scratch_ / "second-name").c_str()), 0);
  Words words = target_words("append", {"ledger"});
  // Output and error closed: the next two descriptors the tool opens would be 1 and 2.
  std::string script = "exec \"$0\" \"$@\" >&- 2>&-";
  harness::RunOptions options;
  // The shell takes the word after the script as $0 and the rest as $@. With exec the tool
  // replaces the shell, so the status seen is the tool's own.
  options.args = {"-c", script, harness::program_path("drivewarden")};
  options.args.insert(options.args.end(), words.begin(), words.end());
  auto result = harness::run("/bin/sh", options);
  // No message can arrive through a closed standard error, so the status and the file's bytes are
  // all there is to check.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(harness::read_file(at("ledger")), "kept\n");
}

// A closed standard input is a failed read, never an empty receipt.
TEST_F(DrivewardenFrame, ClosedStandardInputIsAReadFailure) {
  harness::write_file(at("receipt"), "old");
  Words words = target_words("atomic", {"receipt.tmp", "receipt"});
  harness::RunOptions options;
  options.args = {"-c", "exec \"$0\" \"$@\" <&-", harness::program_path("drivewarden")};
  options.args.insert(options.args.end(), words.begin(), words.end());
  auto result = harness::run("/bin/sh", options);
  // Only standard input is closed here, so unlike in the test above the message can be compared.
  expect_failure(result, system_error("read stream", EBADF));
  EXPECT_EQ(harness::read_file(at("receipt")), "old");
}

TEST_F(DrivewardenFrame, LinksTheCRuntimeOnly) {
#ifdef PHOTOTOOLS_SANITIZE
  GTEST_SKIP() << "sanitizer runtimes are shared libraries";
#endif
  harness::RunOptions options;
  options.args = {"-d", harness::program_path("drivewarden")};
  auto result = harness::run("/usr/bin/readelf", options);
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> needed;
  // An entry in readelf's listing looks like "(NEEDED) Shared library: [libc.so.6]". The name is
  // what stands between the next pair of brackets, and the search goes on one character later so
  // that the same entry is not found twice.
  for (size_t at = result.out.find("(NEEDED)"); at != std::string::npos;
       at = result.out.find("(NEEDED)", at + 1)) {
    size_t open = result.out.find('[', at), close = result.out.find(']', at);
    needed.push_back(result.out.substr(open + 1, close - open - 1));
  }
  // The whole list is compared, so a shared C++ runtime beside libc would fail the test.
  EXPECT_EQ(needed, std::vector<std::string>{"libc.so.6"});
}

}  // namespace
}  // namespace drivewarden_test
