// drivewarden: makes one identity-checked change inside a target folder on the Photo Drive.
// Usage: drivewarden command target dev ino names...
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drivewarden/dispatch.h"
#include "drivewarden/frame.h"

namespace drivewarden {
namespace {

// Where the words of the command line stand; the command's own names follow `ino`.
enum Word { kCommandWord = 1, kTargetWord, kDevWord, kInoWord, kFirstName };
// The smallest valid command line: a command with one name.
constexpr int kSmallestCommandLine = kFirstName + 1;

// A closed standard descriptor would be handed out by the next open, and messages or
// results would then be written into a file on the drive. Fill the slot with /dev/null
// opened the other way round, so that using it still fails as a closed one would.
void reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd) _exit(2);
  }
}

// Opens the target without following a final symbolic link and checks that it is still
// the folder the caller named; the descriptor stays open for the whole run.
int pin_target(const char* path, const char* dev, const char* ino) {
  int target = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (target < 0) fail_system("open target");
  struct stat status;
  if (fstat(target, &status) != 0 || !S_ISDIR(status.st_mode)) fail("target identity changed");
  if (number(dev) != device_number(status)) fail("target identity changed");
  if (number(ino) != status.st_ino) fail("target identity changed");
  return target;
}

}  // namespace
}  // namespace drivewarden

int main(int argc, char** argv) {
  using namespace drivewarden;
  reserve_standard_descriptors();
  // A reader that went away must end the run with a message and status 2, not a signal.
  // (Ignoring a valid signal number cannot fail.)
  (void)signal(SIGPIPE, SIG_IGN);
  if (argc < kSmallestCommandLine) fail("usage: drivewarden command target dev ino names...");
  int target = pin_target(argv[kTargetWord], argv[kDevWord], argv[kInoWord]);
  const Command* command = find_command(argv[kCommandWord], argc);
  if (command == nullptr) fail("invalid command");
  command->run(target, argv + kFirstName);
  return 0;
}
