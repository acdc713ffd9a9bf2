// private, remove and removeclaim: a file leaves its public name only by moving into an
// owner-only recovery directory as "entry"; nothing is ever deleted.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>  // renameat, renameat2
#include <sys/stat.h>
#include <unistd.h>

#include "drivewarden/commands.h"
#include "drivewarden/frame.h"

namespace drivewarden {
namespace {

constexpr const char* kEntry = "entry";

// Where each removal argument stands among the words after `ino`.
enum RemovalWord { kPublicName, kFileDev, kFileIno, kRecoveryName, kRecoveryDev, kRecoveryIno };

// The removal arguments, in command-line order.
struct Removal {
  const char* public_name;
  const char* file_dev;
  const char* file_ino;
  const char* recovery_name;
  const char* recovery_dev;
  const char* recovery_ino;
  bool claim;
};

bool is_claim(const struct stat& status) { return status.st_size == 0 && status.st_nlink == 1; }

// Opens the recovery directory and checks that it is the one the caller was given.
int pin_recovery(int target, const Removal& removal) {
  int recovery = openat(target, removal.recovery_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (recovery < 0) fail_system("open recovery directory");
  struct stat status;
  const char* changed = "recovery directory identity changed";
  if (fstat(recovery, &status) != 0 || !S_ISDIR(status.st_mode)) fail(changed);
  if (device_number(status) != number(removal.recovery_dev)) fail(changed);
  if (status.st_ino != number(removal.recovery_ino)) fail(changed);
  return recovery;
}

// Both folders are synced after every move, so that a crash leaves one of the states a
// rerun understands.
void sync_both(int target, int recovery, const char* context) {
  if (fsync(target) != 0) fail_system(context);
  if (fsync(recovery) != 0) fail_system(context);
}

// Moves the public file, once it has proved to be the expected one, to "entry". Returns
// the descriptor the file was checked through, kept open so that its inode cannot pass to
// another file before the entry is verified.
int isolate(int target, int recovery, const Removal& removal) {
  struct stat status;
  if (fstatat(target, removal.public_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) fail("Recovery entry is missing. Nothing was removed.");
    fail_system("check removal source");
  }
  int file = regular_at(&status, target, removal.public_name, removal.file_dev, removal.file_ino);
  if (removal.claim && !is_claim(status)) fail("claim changed");
  if (renameat2(target, removal.public_name, recovery, kEntry, RENAME_NOREPLACE) != 0) {
    exclusive_fail("isolate removal entry");
  }
  sync_both(target, recovery, "sync isolated entry");
  return file;
}

// Whether "entry" is the file the caller asked to remove (numbers converted lazily).
bool entry_matches(const struct stat& entry, const Removal& removal) {
  if (!S_ISREG(entry.st_mode)) return false;
  if (device_number(entry) != number(removal.file_dev)) return false;
  if (entry.st_ino != number(removal.file_ino)) return false;
  return !removal.claim || is_claim(entry);
}

// Gives a competing file back to the public name, never replacing what holds it now.
[[noreturn]] void restore(int target, int recovery, const Removal& removal) {
  if (renameat2(recovery, kEntry, target, removal.public_name, RENAME_NOREPLACE) == 0) {
    sync_both(target, recovery, "sync restored entry");
    fail("Removal conflict. The competing file was restored unchanged; nothing was deleted.");
  }
  fail_formatted(
      "Removal conflict. A file is preserved at %s/entry; the public destination was not "
      "replaced.",
      removal.recovery_name);
}

}  // namespace

void run_private(int target, char** args) {
  const char* recovery_name = args[0];
  name(recovery_name);
  if (mkdirat(target, recovery_name, kDirectoryMode) != 0) fail_system("create recovery directory");
  struct stat status;
  if (fstatat(target, recovery_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    fail_system("check recovery directory");
  }
  if (!S_ISDIR(status.st_mode)) fail_error(ENOTDIR, "check recovery directory");
  if (fsync(target) != 0) fail_system("check recovery directory");
  output_identity(status);
}

void remove_private(int target, char** args, bool claim) {
  Removal removal{.public_name = args[kPublicName],
                  .file_dev = args[kFileDev],
                  .file_ino = args[kFileIno],
                  .recovery_name = args[kRecoveryName],
                  .recovery_dev = args[kRecoveryDev],
                  .recovery_ino = args[kRecoveryIno],
                  .claim = claim};
  name(removal.public_name);
  name(removal.recovery_name);
  int recovery = pin_recovery(target, removal);
  struct stat entry;
  int file = -1;
  if (fstatat(recovery, kEntry, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    // An "entry" that is already there is a rerun: examine it instead of moving again.
    if (errno != ENOENT) fail_system("check recovery entry");
    file = isolate(target, recovery, removal);
  }
  // The move went by name: what arrived is examined, whatever was checked before it.
  if (fstatat(recovery, kEntry, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    fail_system("check isolated entry");
  }
  if (!entry_matches(entry, removal)) restore(target, recovery, removal);
  if (file >= 0) close(file);
  output_word("isolated");
}

void run_remove(int target, char** args) { remove_private(target, args, false); }

void run_removeclaim(int target, char** args) { remove_private(target, args, true); }

}  // namespace drivewarden
