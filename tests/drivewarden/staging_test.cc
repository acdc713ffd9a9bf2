// stage and publish: a staged file reaches its final name in one exclusive move, only
// while it is still the staged file, non-empty and singly linked.
#include <sys/stat.h>
#include <unistd.h>

#include "drive.h"

namespace drivewarden_test {
namespace {

class DrivewardenStage : public DriveTest {};

// Each test starts with an 11-byte staged file made by stage itself. Tests pass the words from
// publish() to the command, then check that the file has its final name or that nothing has moved.
class DrivewardenPublish : public DriveTest {
 protected:
  void SetUp() override { ASSERT_EQ(command("stage", {"stage"}, "photo bytes").status, 0); }
  // publish's words after the target: stage name, device, inode, final name.
  Words publish(const std::string& final_name) {
    Words words = named("stage");
    words.push_back(final_name);
    return words;
  }
  void expect_nothing_moved() {
    EXPECT_EQ(harness::read_file(at("stage")), "photo bytes");
    EXPECT_FALSE(harness::exists(at("final.jpg")));
  }
};

TEST_F(DrivewardenStage, WritesNewOwnerOnlyFileAndPrintsItsIdentity) {
  auto result = command("stage", {"stage"}, "photo bytes");
  Identity id = identity_of(at("stage"));
  expect_success(result, id.line());
  EXPECT_EQ(id.size, 11u);
  EXPECT_EQ(permission_bits(at("stage")), 0600u);
  EXPECT_EQ(harness::read_file(at("stage")), "photo bytes");
}

TEST_F(DrivewardenStage, ExistingNameIsLeftAlone) {
  harness::write_file(at("stage"), "earlier");
  // A dangling link: creating through it would make a file called elsewhere, so stage has to treat
  // the link itself as a taken name.
  ASSERT_EQ(symlink("elsewhere", at("link").c_str()), 0);
  for (const char* name : {"stage", "link"}) {
    SCOPED_TRACE(name);
    expect_failure(command("stage", {name}, "new"), system_error("create stage", EEXIST));
  }
  EXPECT_EQ(harness::read_file(at("stage")), "earlier");
  EXPECT_FALSE(harness::exists(at("elsewhere")));
}

TEST_F(DrivewardenStage, EmptyInputStagesEmptyFileThatCannotBePublished) {
  auto result = command("stage", {"empty"}, "");
  expect_success(result, identity_of(at("empty")).line());
  EXPECT_EQ(identity_of(at("empty")).size, 0u);
  // These words name the staged file exactly, so it is the size of 0 that stops the publish.
  Words words = named("empty");
  words.push_back("final.jpg");
  expect_failure(command("publish", words), "stage changed\n");
  EXPECT_TRUE(harness::exists(at("empty")));
  EXPECT_FALSE(harness::exists(at("final.jpg")));
}

TEST_F(DrivewardenPublish, MovesStageToFinalName) {
  Identity staged = identity_of(at("stage"));
  expect_success(command("publish", publish("final.jpg")), "published\n");
  EXPECT_FALSE(harness::exists(at("stage")));
  // The same inode shows that the staged file itself was moved and not copied.
  EXPECT_EQ(identity_of(at("final.jpg")).ino, staged.ino);
  EXPECT_EQ(harness::read_file(at("final.jpg")), "photo bytes");
}

TEST_F(DrivewardenPublish, TakenFinalNameIsNeverReplaced) {
  harness::write_file(at("final.jpg"), "someone else's");
  expect_failure(command("publish", publish("final.jpg")), system_error("publish stage", EEXIST));
  EXPECT_EQ(harness::read_file(at("final.jpg")), "someone else's");
  EXPECT_EQ(harness::read_file(at("stage")), "photo bytes");

  // This link leads nowhere, so a look through it would find the name free; the exclusive rename
  // still sees it as taken.
  ASSERT_EQ(symlink("nowhere", at("link.jpg").c_str()), 0);
  expect_failure(command("publish", publish("link.jpg")), system_error("publish stage", EEXIST));
  EXPECT_EQ(harness::read_file(at("stage")), "photo bytes");
}

TEST_F(DrivewardenPublish, StageWithSecondNameIsRefused) {
  // Device and inode stay the same and only the link count goes from 1 to 2. Once published, such
  // a file could still be changed through its other name.
  ASSERT_EQ(link(at("stage").c_str(), at("second").c_str()), 0);
  expect_failure(command("publish", publish("final.jpg")), "stage changed\n");
  expect_nothing_moved();
}

TEST_F(DrivewardenPublish, StageNameHoldingAnythingElseIsRefused) {
  Words words = publish("final.jpg");
  std::string other_dev = std::to_string(std::stoull(words[1]) + 1);
  std::string other_ino = std::to_string(std::stoull(words[2]) + 1);
  ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(at("folder").c_str(), 0700), 0);
  ASSERT_EQ(symlink("stage", at("link").c_str()), 0);
  // The rows pin the order of checks. A wrong device ends the comparison, so junk as the inode
  // passes unread; a device with x added to its digits is malformed, since the whole text has to
  // be a number. The link row points at the stage itself and still gets ELOOP. A final name of a/b
  // is reported only when the identity is right.
  struct Case {
    Words words;
    std::string message;
  } cases[] = {
      {{"stage", words[1], other_ino, "final.jpg"}, "file identity changed\n"},
      {{"stage", other_dev, words[2], "final.jpg"}, "file identity changed\n"},
      {{"stage", other_dev, "junk", "final.jpg"}, "file identity changed\n"},
      {{"stage", words[1] + "x", words[2], "final.jpg"}, "invalid identity\n"},
      // The pipe's open must not wait for a writer.
      {{"pipe", words[1], words[2], "final.jpg"}, "file identity changed\n"},
      {{"folder", words[1], words[2], "final.jpg"}, "file identity changed\n"},
      {{"link", words[1], words[2], "final.jpg"}, system_error("open file", ELOOP)},
      {{"missing", words[1], words[2], "final.jpg"}, system_error("open file", ENOENT)},
      {{"a/b", words[1], words[2], "final.jpg"}, "invalid file name\n"},
      // The final name is checked only after the stage's identity.
      {{"stage", words[1], other_ino, "a/b"}, "file identity changed\n"},
      {{"stage", words[1], words[2], "a/b"}, "invalid file name\n"},
  };
  for (const Case& c : cases) {
    // The whole row is printed, because several rows begin with stage.
    SCOPED_TRACE(testing::PrintToString(c.words));
    expect_failure(command("publish", c.words), c.message);
  }
  expect_nothing_moved();
}

TEST_F(DrivewardenPublish, FinalNameIsCheckedBeforeSizeAndLinks) {
  // The second link alone would give "stage changed". Getting the name error instead shows that
  // the final name is checked first.
  ASSERT_EQ(link(at("stage").c_str(), at("second").c_str()), 0);
  expect_failure(command("publish", publish("..")), "invalid file name\n");
}

// The drive itself refuses the exclusive rename, whichever way the program asks for it.
TEST_F(DrivewardenPublish, DriveThatCannotRenameExclusivelyIsNamed) {
  SKIP_WITHOUT_FAULTS();
  struct Case {
    const char* error;
    // The errno the program sees, which for ENOSYS is not the one injected.
    int reported;
  } cases[] = {
      {"EINVAL", EINVAL},
      {"EOPNOTSUPP", EOPNOTSUPP},
      // glibc reports a kernel without the call as EINVAL.
      {"ENOSYS", EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Only a rename that must not replace anything is refused (RENAME_NOREPLACE is 1).
    auto result =
        faulted({"--arg", "4&1=1", "renameat2", c.error}, "publish", publish("final.jpg"));
    expect_failure(result, std::string("This drive refused safe exclusive file placement (") +
                               strerror(c.reported) +
                               "). Choose another Photo Drive; no overwrite fallback was used.\n");
    // The stage survives each refusal, which also lets the next round attempt the same publish.
    expect_nothing_moved();
  }
  // Any other refusal is an ordinary system error.
  auto result = faulted({"--arg", "4&1=1", "renameat2", "EXDEV"}, "publish", publish("final.jpg"));
  // EXDEV does not show that the drive lacks exclusive renames, so the message names the failed
  // step and gives no advice about another drive.
  expect_failure(result, system_error("publish stage", EXDEV));
  expect_nothing_moved();
}

TEST_F(DrivewardenPublish, ReceiptsStillWorkWhereExclusiveRenamesAreRefused) {
  SKIP_WITHOUT_FAULTS();
  // The fault hits only renames with the no-replace bit. Since atomic succeeds under it, saving a
  // receipt cannot depend on an exclusive rename.
  auto result = faulted({"--arg", "4&1=1", "renameat2", "EINVAL"}, "atomic", {"t", "receipt"}, "r");
  expect_success(result, "saved\n");
  EXPECT_EQ(harness::read_file(at("receipt")), "r");
}

}  // namespace
}  // namespace drivewarden_test
