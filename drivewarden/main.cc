// drivewarden: makes one identity-checked change inside a target folder on the Photo Drive.
// Usage: drivewarden command target dev ino names...
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drivewarden/commands.h"
#include "drivewarden/frame.h"

namespace drivewarden {
namespace {

struct Command {
  const char* word;
  int words;  // the whole command line, program name included
  void (*run)(int target, char** args);
};

// Tried in this order; the first entry whose word and word count match runs.
constexpr Command kCommands[] = {
    {"mkdir", 6, run_mkdir},     {"atomic", 7, run_atomic},   {"append", 6, run_append},
    {"truncate", 9, run_truncate}, {"stage", 6, run_stage},   {"private", 6, run_private},
    {"publish", 9, run_publish}, {"remove", 11, run_remove},  {"removeclaim", 11, run_removeclaim},
};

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

const Command* find_command(const char* word, int words) {
  for (const Command& command : kCommands) {
    if (command.words == words && strcmp(command.word, word) == 0) return &command;
  }
  return nullptr;
}

}  // namespace
}  // namespace drivewarden

int main(int argc, char** argv) {
  using namespace drivewarden;
  reserve_standard_descriptors();
  // A reader that went away must end the run with a message and status 2, not a signal.
  signal(SIGPIPE, SIG_IGN);
  if (argc < 6) fail("usage: drivewarden command target dev ino names...");
  int target = pin_target(argv[2], argv[3], argv[4]);
  const Command* command = find_command(argv[1], argc);
  if (command == nullptr) fail("invalid command");
  command->run(target, argv + 5);
  return 0;
}
