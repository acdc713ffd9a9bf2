// mkdir, atomic, and the copy of standard input that atomic, append and stage share.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "drive.h"

namespace drivewarden_test {
namespace {

// Three empty fixtures that group the tests by topic and take the scratch target folder and the
// run, command and faulted helpers from DriveTest. A test starts the tool as a separate program,
// compares its status and output with the expected text, and then reads the folder itself, so what
// was printed is checked against what is on disk. GoogleTest builds a new fixture object for each
// test, so the scratch folder is not shared between them.
class DrivewardenMkdir : public DriveTest {};
class DrivewardenAtomic : public DriveTest {};
class DrivewardenCopy : public DriveTest {};

TEST_F(DrivewardenMkdir, CreatesOwnerOnlyFolderAndPrintsItsIdentity) {
  auto first = command("mkdir", {"imports"});
  expect_success(first, identity_of(at("imports")).line());
  EXPECT_EQ(permission_bits(at("imports")), 0700u);
  // The printed identity names the folder as a later target.
  Identity folder = identity_of(at("imports"));
  // Uses run, not command, because command would fill in the identity of target(), while here the
  // parent is the folder just made.
  auto nested = run({"mkdir", at("imports"), folder.dev, folder.ino, "2024"});
  expect_success(nested, identity_of(at("imports/2024")).line());
}

TEST_F(DrivewardenMkdir, ExistingFolderIsReportedUnchanged) {
  // 0755 differs from the 0700 that the command gives a new folder, so the mode check below would
  // notice a chmod of the existing one.
  ASSERT_EQ(mkdir(at("imports").c_str(), 0755), 0);
  harness::write_file(at("imports/photo.jpg"), "jpeg");
  // Taken before the first run, so a folder that was replaced would show up as a different inode.
  std::string line = identity_of(at("imports")).line();
  expect_success(command("mkdir", {"imports"}), line);
  expect_success(command("mkdir", {"imports"}), line);
  EXPECT_EQ(permission_bits(at("imports")), 0755u);
  EXPECT_EQ(harness::read_file(at("imports/photo.jpg")), "jpeg");
}

TEST_F(DrivewardenMkdir, NameHeldByFileOrLinkIsRefused) {
  harness::write_file(at("file"), "x");
  ASSERT_EQ(mkdir(at("real").c_str(), 0700), 0);
  // This link leads to a real folder, so refusing it shows that a link does not pass for the
  // folder behind it. The dangling one has nothing behind it, yet its name is still taken.
  ASSERT_EQ(symlink("real", at("link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", at("dangling").c_str()), 0);
  for (const char* name : {"file", "link", "dangling"}) {
    SCOPED_TRACE(name);
    // The error comes from the check step, not from the creation step: a name that exists is
    // acceptable until it turns out not to be a folder.
    expect_failure(command("mkdir", {name}), system_error("check import directory", EEXIST));
  }
  EXPECT_EQ(harness::read_file(at("file")), "x");
  EXPECT_EQ(std::filesystem::read_symlink(at("link")), "real");
}

TEST_F(DrivewardenMkdir, CreationRefusedByTheDrive) {
  SKIP_WITHOUT_FAULTS();
  auto result = faulted({"mkdirat", "EROFS"}, "mkdir", {"imports"});
  // Unlike EEXIST, this error ends the command at the creation step.
  expect_failure(result, system_error("create import directory", EROFS));
}

TEST_F(DrivewardenAtomic, WritesNewReceiptOwnerOnly) {
  expect_success(command("atomic", {"receipt.tmp", "receipt"}, "batch 7\n"), "saved\n");
  EXPECT_EQ(harness::read_file(at("receipt")), "batch 7\n");
  EXPECT_EQ(permission_bits(at("receipt")), 0600u);
  EXPECT_FALSE(harness::exists(at("receipt.tmp")));
}

TEST_F(DrivewardenAtomic, ReplacesExistingReceiptAsAWhole) {
  // Much longer than the three bytes that replace it, so an overwrite in place would leave a tail
  // of old bytes.
  harness::write_file(at("receipt"), std::string(10000, 'o'));
  expect_success(command("atomic", {"t1", "receipt"}, "new"), "saved\n");
  EXPECT_EQ(harness::read_file(at("receipt")), "new");
  // Empty input is valid and gives an empty receipt, not an error or the previous content.
  expect_success(command("atomic", {"t2", "receipt"}, ""), "saved\n");
  EXPECT_EQ(harness::read_file(at("receipt")), "");
}

TEST_F(DrivewardenAtomic, ExistingTemporaryIsLeftAlone) {
  harness::write_file(at("receipt"), "old");
  harness::write_file(at("busy"), "someone else's");
  // If creating the temporary followed this link, the new bytes would land in the receipt; the
  // last check would then not find "old".
  ASSERT_EQ(symlink("receipt", at("trap").c_str()), 0);
  for (const char* temporary : {"busy", "trap"}) {
    SCOPED_TRACE(temporary);
    expect_failure(command("atomic", {temporary, "receipt"}, "new"),
                   system_error("create receipt temporary", EEXIST));
  }
  EXPECT_EQ(harness::read_file(at("busy")), "someone else's");
  EXPECT_EQ(harness::read_file(at("receipt")), "old");
}

TEST_F(DrivewardenAtomic, FinalNameThatIsAFolderKeepsTheTemporary) {
  ASSERT_EQ(mkdir(at("receipt").c_str(), 0700), 0);
  // rename cannot put a file over a folder, so publishing fails after the copy is finished and the
  // temporary still holds the whole input.
  expect_failure(command("atomic", {"receipt.tmp", "receipt"}, "complete"),
                 system_error("publish receipt", EISDIR));
  EXPECT_EQ(harness::read_file(at("receipt.tmp")), "complete");
}

TEST_F(DrivewardenAtomic, NamesAreCheckedBeforeAnythingIsCreated) {
  // The temporary's name is valid here and the final one is not, so checking each name just before
  // its use would leave "t" behind.
  expect_failure(command("atomic", {"t", "a/b"}, "x"), "invalid file name\n");
  expect_failure(command("atomic", {"..", "final"}, "x"), "invalid file name\n");
  EXPECT_FALSE(harness::exists(at("t")));
}

// A bit more than three buffers, so chunk boundaries and the short last read all occur.
std::string large_input() {
  std::string bytes(3 * 65536 + 1234, '\0');
  // The i / 65536 term shifts the pattern by one more in each chunk, so chunks differ at equal
  // offsets: byte 0 is 0 and byte 65536 is 13. A swapped or repeated chunk therefore fails the
  // comparison.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 131 + i / 65536) % 251);
  return bytes;
}

TEST_F(DrivewardenCopy, LargeInputArrivesCompleteAndInOrder) {
  const std::string input = large_input();
  expect_success(command("atomic", {"tmp", "receipt"}, input), "saved\n");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing almost 200 KB of binary data.
  EXPECT_TRUE(harness::read_file(at("receipt")) == input);

  expect_success(command("append", {"ledger"}, input), "appended\n");
  // The first append creates the ledger and the second must add to it, which gives 2 * 197842 =
  // 395684 bytes.
  expect_success(command("append", {"ledger"}, input), "appended\n");
  EXPECT_TRUE(harness::read_file(at("ledger")) == input + input);

  auto staged = command("stage", {"stage"}, input);
  expect_success(staged, identity_of(at("stage")).line());
  EXPECT_EQ(identity_of(at("stage")).size, input.size());
  EXPECT_TRUE(harness::read_file(at("stage")) == input);
}

// Faults in the copy, seen through atomic: the final receipt is never touched.
TEST_F(DrivewardenCopy, ReadWriteAndSyncFailuresAreReported) {
  SKIP_WITHOUT_FAULTS();
  harness::write_file(at("receipt"), "old");
  struct Case {
    Words fault;
    std::string message;
  } cases[] = {
      {{"--arg", "0=0", "read", "EIO"}, system_error("read stream", EIO)},
      // Nothing is written before the copy, so the first write is the file's.
      {{"--nth", "1", "write", "ENOSPC"}, system_error("write file", ENOSPC)},
      {{"--nth", "1", "fsync", "EIO"}, system_error("sync file", EIO)},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Each round needs a new name: the failed run before it left its temporary in place, and
    // reusing that name would give EEXIST instead of the fault under test.
    std::string temporary = "tmp" + std::to_string(round++);
    expect_failure(faulted(c.fault, "atomic", {temporary, "receipt"}, "new content"), c.message);
    EXPECT_EQ(harness::read_file(at("receipt")), "old");
    EXPECT_TRUE(harness::exists(at(temporary)));
  }
}

TEST_F(DrivewardenCopy, LedgerAndStageAreSyncedBeforeTheResult) {
  SKIP_WITHOUT_FAULTS();
  // The first fsync is the written file's own. If the result word were printed without waiting for
  // it, these runs would end with status 0.
  Words sync_fails{"--nth", "1", "fsync", "EIO"};
  expect_failure(faulted(sync_fails, "append", {"ledger"}, "record\n"),
                 system_error("sync file", EIO));
  expect_failure(faulted(sync_fails, "stage", {"stage"}, "photo"), system_error("sync file", EIO));
}

TEST_F(DrivewardenCopy, FailedFolderSyncIsReportedAfterTheRename) {
  SKIP_WITHOUT_FAULTS();
  // The file's own sync passes; the folder's sync, the second one, fails.
  auto result = faulted({"--nth", "2", "fsync", "EIO"}, "atomic", {"tmp", "receipt"}, "new");
  expect_failure(result, system_error("publish receipt", EIO));
  // The rename had already taken effect, so this failure leaves the new receipt in place, unlike
  // the copy failures above, which leave the old one.
  EXPECT_EQ(harness::read_file(at("receipt")), "new");
}

}  // namespace
}  // namespace drivewarden_test
