// append and truncate: a ledger grows only at its end and is cut back only while it is
// the very file the caller measured.
#include <sys/stat.h>
#include <unistd.h>

#include "drive.h"

namespace drivewarden_test {
namespace {

// Adds the words that truncate needs. The identity has to be taken from the file as it stands, so
// a test calls repair after the ledger exists and again for every further cut.
class DrivewardenLedger : public DriveTest {
 protected:
  // truncate's words after the target: ledger name, its device and inode, the length.
  Words repair(const std::string& length) { return with_length(named("ledger"), length); }
  // Kept apart from repair so that a test can measure some other entry, such as a pipe, and still
  // add a length. The list is taken by value, so the caller's words stay as they were.
  static Words with_length(Words words, const std::string& length) {
    words.push_back(length);
    return words;
  }
};

TEST_F(DrivewardenLedger, AppendCreatesMissingLedgerOwnerOnly) {
  expect_success(command("append", {"ledger"}, "one\n"), "appended\n");
  EXPECT_EQ(permission_bits(at("ledger")), 0600u);
  expect_success(command("append", {"ledger"}, "two\n"), "appended\n");
  // Empty input is still a success and must leave the earlier records alone.
  expect_success(command("append", {"ledger"}, ""), "appended\n");
  EXPECT_EQ(harness::read_file(at("ledger")), "one\ntwo\n");

  // Even with nothing to write, a missing ledger is created.
  expect_success(command("append", {"empty"}, ""), "appended\n");
  EXPECT_EQ(harness::read_file(at("empty")), "");
}

TEST_F(DrivewardenLedger, AppendRefusesLedgerWithSecondName) {
  harness::write_file(at("ledger"), "records\n");
  // Both names share one inode, so a record appended through one would also show up under the
  // other.
  ASSERT_EQ(link(at("ledger").c_str(), at("copy").c_str()), 0);
  expect_failure(command("append", {"ledger"}, "more\n"), "ledger is linked or invalid\n");
  EXPECT_EQ(harness::read_file(at("ledger")), "records\n");
}

TEST_F(DrivewardenLedger, AppendRefusesWhatIsNotARegularFile) {
  ASSERT_EQ(mkdir(at("folder").c_str(), 0700), 0);
  harness::write_file(at("real"), "records\n");
  // Both links are relative and stay inside the target. Following the first would add to "real",
  // and following the second with creation allowed would make "missing"; the checks after the loop
  // rule out both.
  ASSERT_EQ(symlink("real", at("link").c_str()), 0);
  ASSERT_EQ(symlink("missing", at("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
  // These refusals come from the open itself: a folder cannot be opened for writing, a final link
  // is not followed, and a write-only, non-blocking open of a pipe without a reader fails with
  // ENXIO.
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      {"folder", system_error("open ledger", EISDIR)},
      {"link", system_error("open ledger", ELOOP)},
      {"dangling", system_error("open ledger", ELOOP)},
      // Nobody reads the pipe: the open must not wait for a reader.
      {"pipe", system_error("open ledger", ENXIO)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_failure(command("append", {c.name}, "more\n"), c.message);
  }
  EXPECT_EQ(harness::read_file(at("real")), "records\n");
  EXPECT_FALSE(harness::exists(at("missing")));
}

TEST_F(DrivewardenLedger, TruncateCutsBackToMeasuredLength) {
  // The text is 16 bytes, 9 of them up to and including the newline. A length equal to the size is
  // accepted and changes nothing, 9 drops the partial record, and 0 empties the file.
  harness::write_file(at("ledger"), "complete\npartial");
  expect_success(command("truncate", repair("16")), "truncated\n");
  EXPECT_EQ(harness::read_file(at("ledger")), "complete\npartial");
  expect_success(command("truncate", repair("9")), "truncated\n");
  EXPECT_EQ(harness::read_file(at("ledger")), "complete\n");
  expect_success(command("truncate", repair("0")), "truncated\n");
  EXPECT_EQ(harness::read_file(at("ledger")), "");
}

TEST_F(DrivewardenLedger, TruncateRefusesAnyOtherFileOrLength) {
  harness::write_file(at("ledger"), "0123456789");
  Identity id = identity_of(at("ledger"));
  std::string other_dev = std::to_string(std::stoull(id.dev) + 1);
  std::string other_ino = std::to_string(std::stoull(id.ino) + 1);
  // The file has 10 bytes, so 11 is the first length that would make it longer. The checks run in
  // the order device, inode, length: a wrong device hides junk in both later numbers, and a wrong
  // inode hides a junk length.
  const Words cases[] = {
      {"ledger", id.dev, id.ino, "11"},
      {"ledger", id.dev, id.ino, "-1"},  // 2^64 - 1: never lengthen
      {"ledger", other_dev, id.ino, "5"},
      {"ledger", id.dev, other_ino, "5"},
      // Numbers are converted only when their check is reached.
      {"ledger", other_dev, "junk", "junk"},
      {"ledger", id.dev, other_ino, "junk"},
  };
  for (const Words& words : cases) {
    SCOPED_TRACE(testing::PrintToString(words));
    expect_failure(command("truncate", words), "ledger changed during repair\n");
  }
  // Device and inode match here, so the length is converted at last and its trailing x is found. A
  // bad length gets the same message as a bad identity.
  expect_failure(command("truncate", {"ledger", id.dev, id.ino, "5x"}), "invalid identity\n");
  expect_failure(command("truncate", {"ledger", id.dev + "x", id.ino, "5"}), "invalid identity\n");
  EXPECT_EQ(harness::read_file(at("ledger")), "0123456789");
}

TEST_F(DrivewardenLedger, TruncateRefusesLinkedLedgerAndOtherEntries) {
  harness::write_file(at("ledger"), "0123456789");
  ASSERT_EQ(link(at("ledger").c_str(), at("copy").c_str()), 0);
  // Identity and length are right, so the link count alone causes the refusal.
  expect_failure(command("truncate", repair("5")), "ledger changed during repair\n");
  EXPECT_EQ(harness::read_file(at("copy")), "0123456789");

  ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
  // The pipe is named with its own true identity and length 0, which leaves its type as the reason
  // to refuse.
  expect_failure(command("truncate", with_length(named("pipe"), "0")),
                 "ledger changed during repair\n");
  ASSERT_EQ(symlink("ledger", at("link").c_str()), 0);
  // The numbers 1 and 2 are made up. The open fails before they are compared, so they do not
  // matter in this case or the next.
  expect_failure(command("truncate", {"link", "1", "2", "0"}),
                 system_error("open ledger for repair", ELOOP));
  expect_failure(command("truncate", {"missing", "1", "2", "0"}),
                 system_error("open ledger for repair", ENOENT));
  // Opening for repair must not create a ledger.
  EXPECT_FALSE(harness::exists(at("missing")));
}

TEST_F(DrivewardenLedger, TruncateFailureOfTheDriveIsReported) {
  SKIP_WITHOUT_FAULTS();
  harness::write_file(at("ledger"), "0123456789");
  expect_failure(faulted({"ftruncate", "EIO"}, "truncate", repair("4")),
                 system_error("repair ledger", EIO));
  // A cut that cannot be synced counts as a failed repair as well, with the same message as a cut
  // that was not made.
  expect_failure(faulted({"fsync", "EIO"}, "truncate", repair("4")),
                 system_error("repair ledger", EIO));
}

TEST_F(DrivewardenLedger, AppendFailureLeavesWrittenPrefixForRepair) {
  SKIP_WITHOUT_FAULTS();
  harness::write_file(at("ledger"), "good\n");
  // The input must be too large for the tool to write in one call, or there would be no second
  // write to fail.
  std::string input(2 * 65536, 'r');
  // The second write cannot be made; what the first wrote stays at the end.
  expect_failure(faulted({"--nth", "2", "write", "ENOSPC"}, "append", {"ledger"}, input),
                 system_error("write file", ENOSPC));
  std::string ledger = harness::read_file(at("ledger"));
  // The bounds leave the size of one write open: more than the old 5 bytes, less than all 131077.
  // If the first write took 65536 bytes, the ledger would hold 65541.
  EXPECT_GT(ledger.size(), 5u);
  EXPECT_LT(ledger.size(), 5 + input.size());
  EXPECT_EQ(ledger, "good\n" + std::string(ledger.size() - 5, 'r'));
  // The failed append kept the ledger under its name, so it can be measured again and cut to 5,
  // the length of "good\n".
  expect_success(command("truncate", repair("5")), "truncated\n");
  EXPECT_EQ(harness::read_file(at("ledger")), "good\n");
}

}  // namespace
}  // namespace drivewarden_test
