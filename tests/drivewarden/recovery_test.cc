// private, remove and removeclaim: files leave their public names only by moving into a
// recovery directory, and anything that turns out to be the wrong file goes back.
#include <sys/stat.h>
#include <unistd.h>

#include "drive.h"

namespace drivewarden_test {
namespace {

class DrivewardenPrivate : public DriveTest {};

// Starts each test with a photo under its public name and a recovery folder made by private. Tests
// run remove or removeclaim with words from removal(), then look at two places: the public name
// and recovery/entry.
class DrivewardenRemove : public DriveTest {
 protected:
  void SetUp() override {
    harness::write_file(at("photo.jpg"), "photo");
    ASSERT_EQ(command("private", {"recovery"}).status, 0);
    photo_ = identity_of(at("photo.jpg"));
  }
  // The six removal arguments for `name` with the identity `file`.
  Words removal(const std::string& name, const Identity& file) {
    // Six words by index: 0 name, 1 file device, 2 file inode, 3 recovery name, 4 recovery device,
    // 5 recovery inode. Tests below overwrite single words by these positions.
    Words words{name, file.dev, file.ino};
    Words recovery = named("recovery");
    words.insert(words.end(), recovery.begin(), recovery.end());
    return words;
  }
  Words removal() { return removal("photo.jpg", photo_); }
  std::string entry() const { return at("recovery/entry"); }
  void expect_nothing_moved() {
    EXPECT_EQ(harness::read_file(at("photo.jpg")), "photo");
    EXPECT_FALSE(harness::exists(entry()));
  }

  Identity photo_;
};

const char kRestored[] =
    "Removal conflict. The competing file was restored unchanged; nothing was deleted.\n";
const char kMissing[] = "Recovery entry is missing. Nothing was removed.\n";

TEST_F(DrivewardenPrivate, CreatesFreshOwnerOnlyFolder) {
  auto result = command("private", {"recovery"});
  expect_success(result, identity_of(at("recovery")).line());
  EXPECT_EQ(permission_bits(at("recovery")), 0700u);
  // Never reused, not even an empty folder of its own making.
  expect_failure(command("private", {"recovery"}),
                 system_error("create recovery directory", EEXIST));
  harness::write_file(at("file"), "x");
  expect_failure(command("private", {"file"}), system_error("create recovery directory", EEXIST));
  // The C++ text is a, one backslash, b: a legal name to Linux, yet refused here.
  expect_failure(command("private", {"a\\b"}), "invalid file name\n");
}

TEST_F(DrivewardenRemove, MovesFileIntoRecoveryAndConfirmsOnRerun) {
  expect_success(command("remove", removal()), "isolated\n");
  EXPECT_FALSE(harness::exists(at("photo.jpg")));
  EXPECT_EQ(identity_of(entry()).ino, photo_.ino);
  EXPECT_EQ(harness::read_file(entry()), "photo");
  // An interrupted run is repeated with the same words; nothing moves again.
  harness::write_file(at("photo.jpg"), "a new photo under the old name");
  // The entry already matches the words, so it decides the result before the public name is
  // judged. Judged first, the new photo would give "file identity changed".
  expect_success(command("remove", removal()), "isolated\n");
  EXPECT_EQ(harness::read_file(at("photo.jpg")), "a new photo under the old name");
  EXPECT_EQ(harness::read_file(entry()), "photo");
}

TEST_F(DrivewardenRemove, ClaimMustBeEmptyAndSinglyLinked) {
  harness::write_file(at("claim"), "");
  Identity claim = identity_of(at("claim"));
  expect_success(command("removeclaim", removal("claim", claim)), "isolated\n");
  EXPECT_EQ(identity_of(entry()).ino, claim.ino);
  expect_success(command("removeclaim", removal("claim", claim)), "isolated\n");
}

TEST_F(DrivewardenRemove, ClaimThatChangedIsRefused) {
  // The identity words are right here; photo.jpg is refused because its 5 bytes make it no empty
  // claim.
  expect_failure(command("removeclaim", removal()), "claim changed\n");
  expect_nothing_moved();

  harness::write_file(at("claim"), "");
  // Still empty and still the same inode, but the link count is now 2.
  ASSERT_EQ(link(at("claim").c_str(), at("second").c_str()), 0);
  expect_failure(command("removeclaim", removal("claim", identity_of(at("claim")))),
                 "claim changed\n");
  EXPECT_TRUE(harness::exists(at("claim")));
  EXPECT_FALSE(harness::exists(entry()));
}

TEST_F(DrivewardenRemove, FileWithSecondNameCanBeRemoved) {
  ASSERT_EQ(link(at("photo.jpg").c_str(), at("second").c_str()), 0);
  // remove sets no limit on links. The rename moves just one of the two names, so the count stays
  // at 2, shared by second and the entry.
  expect_success(command("remove", removal()), "isolated\n");
  EXPECT_EQ(harness::read_file(at("second")), "photo");
  EXPECT_EQ(link_count(entry()), 2u);
}

TEST_F(DrivewardenRemove, PublicNameHoldingAnythingElseIsRefused) {
  Identity other = photo_;
  other.ino = std::to_string(std::stoull(photo_.ino) + 1);
  // The link leads to the right photo, so following it would pass the identity check; ELOOP shows
  // that the open stops at the link.
  ASSERT_EQ(symlink("photo.jpg", at("link").c_str()), 0);
  ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
  // The pipe and the folder get past the open and fail on identity, while gone.jpg reports the
  // missing entry and not a plain ENOENT. The cases can share one drive because a refusal moves
  // nothing.
  struct Case {
    Words words;
    std::string message;
  } cases[] = {
      {removal("photo.jpg", other), "file identity changed\n"},
      {removal("link", photo_), system_error("open file", ELOOP)},
      {removal("pipe", photo_), "file identity changed\n"},
      {removal("recovery", photo_), "file identity changed\n"},
      {removal("gone.jpg", photo_), kMissing},
      {removal("a/b", photo_), "invalid file name\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    expect_failure(command("remove", c.words), c.message);
  }
  expect_nothing_moved();
}

TEST_F(DrivewardenRemove, RecoveryFolderMustBeTheOneNamed) {
  // Built before the rename, so words 4 and 5 keep the first folder's identity throughout.
  Words words = removal();
  // Renamed and not deleted: the first folder keeps its inode in use, so the new folder cannot be
  // given the same number.
  ASSERT_EQ(rename(at("recovery").c_str(), at("old-recovery").c_str()), 0);
  expect_failure(command("remove", words), system_error("open recovery directory", ENOENT));
  // Another folder under the same name.
  ASSERT_EQ(mkdir(at("recovery").c_str(), 0700), 0);
  expect_failure(command("remove", words), "recovery directory identity changed\n");
  // The inode text is not converted once the device differs.
  Words other_dev = words;
  other_dev[4] = std::to_string(std::stoull(words[4]) + 1);
  other_dev[5] = "junk";
  expect_failure(command("remove", other_dev), "recovery directory identity changed\n");
  Words bad_ino = words;
  bad_ino[5] = "junk";
  expect_failure(command("remove", bad_ino), "invalid identity\n");
  harness::write_file(at("plain"), "");
  // The link leads to a real folder but is not followed, so it gets the same ENOTDIR as the plain
  // file.
  ASSERT_EQ(symlink("recovery", at("linked").c_str()), 0);
  for (const char* name : {"plain", "linked"}) {
    SCOPED_TRACE(name);
    words[3] = name;
    expect_failure(command("remove", words), system_error("open recovery directory", ENOTDIR));
  }
  EXPECT_EQ(harness::read_file(at("photo.jpg")), "photo");
  EXPECT_FALSE(harness::exists(at("recovery/entry")));
}

TEST_F(DrivewardenRemove, GoneFileWithoutEntryRemovesNothing) {
  ASSERT_EQ(rename(at("photo.jpg").c_str(), (scratch_ / "moved-away").c_str()), 0);
  expect_failure(command("remove", removal()), kMissing);
  EXPECT_FALSE(harness::exists(entry()));
}

TEST_F(DrivewardenRemove, CompetingEntryGoesBackToFreePublicName) {
  // A run that isolated another file under the same name, then stopped.
  Words words = removal();
  // Frees the public name and keeps the photo's inode in use, so the competing file cannot happen
  // to get the number in words.
  ASSERT_EQ(rename(at("photo.jpg").c_str(), (scratch_ / "moved-away").c_str()), 0);
  harness::write_file(entry(), "competing");
  Identity competing = identity_of(entry());
  expect_failure(command("remove", words), kRestored);
  EXPECT_EQ(harness::read_file(at("photo.jpg")), "competing");
  EXPECT_EQ(identity_of(at("photo.jpg")).ino, competing.ino);
  EXPECT_FALSE(harness::exists(entry()));
}

TEST_F(DrivewardenRemove, CompetingEntryStaysWhenPublicNameIsTaken) {
  harness::write_file(entry(), "competing");
  // photo.jpg is the very file the words name, yet the entry is dealt with first. Putting it back
  // would overwrite the photo, so both stay where they are.
  expect_failure(command("remove", removal()),
                 "Removal conflict. A file is preserved at recovery/entry; the public "
                 "destination was not replaced.\n");
  EXPECT_EQ(harness::read_file(at("photo.jpg")), "photo");
  EXPECT_EQ(harness::read_file(entry()), "competing");
}

TEST_F(DrivewardenRemove, EntryThatIsNoLongerAClaimGoesBack) {
  harness::write_file(at("claim"), "");
  Identity claim = identity_of(at("claim"));
  Words words = removal("claim", claim);
  expect_success(command("removeclaim", words), "isolated\n");
  harness::write_file(entry(), "written after the check");
  // A rerun judges the entry afresh: 23 bytes are no empty claim, so it returns to the name that
  // the first move left free.
  expect_failure(command("removeclaim", words), kRestored);
  EXPECT_EQ(harness::read_file(at("claim")), "written after the check");
}

TEST_F(DrivewardenRemove, NumbersAreConvertedOnlyWhenCompared) {
  Words words = removal();
  words[1] = "junk";  // file device
  expect_failure(command("remove", words), "invalid identity\n");
  expect_nothing_moved();
  // The device must be right again, or the comparison would end there and the junk inode would
  // never be converted.
  words[1] = photo_.dev;
  words[2] = "junk";
  expect_failure(command("remove", words), "invalid identity\n");
  expect_nothing_moved();
}

TEST_F(DrivewardenRemove, DriveThatCannotRenameExclusivelyMovesNothing) {
  SKIP_WITHOUT_FAULTS();
  // Counting from 0, argument 4 of renameat2 is its flags; 4&1=1 selects calls with bit 1 set,
  // which is RENAME_NOREPLACE.
  auto result = faulted({"--arg", "4&1=1", "renameat2", "EINVAL"}, "remove", removal());
  expect_failure(result, std::string("This drive refused safe exclusive file placement (") +
                             strerror(EINVAL) +
                             "). Choose another Photo Drive; no overwrite fallback was used.\n");
  expect_nothing_moved();
  // EXDEV says nothing about support for exclusive renames, so it is reported under the step's own
  // name without the advice.
  result = faulted({"--arg", "4&1=1", "renameat2", "EXDEV"}, "remove", removal());
  expect_failure(result, system_error("isolate removal entry", EXDEV));
  expect_nothing_moved();
}

TEST_F(DrivewardenRemove, InterruptedSyncIsRepairedByRerun) {
  SKIP_WITHOUT_FAULTS();
  // The target folder syncs, the recovery folder's sync fails after the move.
  Words words = removal();
  // The move is already done when this fsync fails, so the error does not mean that the photo is
  // still public.
  expect_failure(faulted({"--nth", "2", "fsync", "EIO"}, "remove", words),
                 system_error("sync isolated entry", EIO));
  EXPECT_EQ(harness::read_file(entry()), "photo");
  expect_success(command("remove", words), "isolated\n");
}

TEST_F(DrivewardenRemove, FailedSyncAfterRestoreIsReported) {
  SKIP_WITHOUT_FAULTS();
  Words words = removal();
  ASSERT_EQ(rename(at("photo.jpg").c_str(), (scratch_ / "moved-away").c_str()), 0);
  harness::write_file(entry(), "competing");
  // The move back comes before the sync, so the file is at its public name again, but the sync
  // error takes the place of the conflict message.
  expect_failure(faulted({"fsync", "EIO"}, "remove", words),
                 system_error("sync restored entry", EIO));
  EXPECT_EQ(harness::read_file(at("photo.jpg")), "competing");
}

TEST_F(DrivewardenRemove, EntryThatCannotBeExaminedIsReported) {
  SKIP_WITHOUT_FAULTS();
  // The first look at "entry" fails; the verification would be the second.
  // 256 is AT_SYMLINK_NOFOLLOW, which fstat does not pass.
  expect_failure(
      faulted({"--arg", "3=256", "--nth", "1", "newfstatat", "EIO"}, "remove", removal()),
      system_error("check recovery entry", EIO));
  // An EIO is not read as an absent entry, which would have let the move go ahead.
  expect_nothing_moved();
}

}  // namespace
}  // namespace drivewarden_test
