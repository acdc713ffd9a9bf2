// shelfscan: lists a folder that the user selected (or one below it) and streams one
// photo from it to the host.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "shelfscan/arguments.h"
#include "shelfscan/failure.h"
#include "shelfscan/shelfscan.h"

namespace shelfscan {

int source_dir(const char* path, int count, char* const* components) {
  int current = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (current < 0) fail_system("open selected folder");
  for (int i = 0; i < count; ++i) {
    // Checked only once the levels above it are open, so errors come in walk order.
    if (!valid_name(components[i])) fail_message("invalid path component");
    int child = openat(current, components[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (child < 0) fail_system("open child directory");
    close(current);
    current = child;
  }
  return current;
}

}  // namespace shelfscan

int main(int argc, char** argv) {
  using namespace shelfscan;
  // A reader that goes away must end the run with a message and status 2, not a signal.
  // (Ignoring a valid signal number cannot fail.)
  (void)signal(SIGPIPE, SIG_IGN);
  switch (shelfscan::choose_mode(argc, argv)) {
    case shelfscan::Mode::usage:
      shelfscan::fail_message("usage: shelfscan list|read source [size mtime] [components...]");
    case shelfscan::Mode::list:
      shelfscan::list(argv[kSourceWord], argc - kFirstListComponent, argv + kFirstListComponent);
      return 0;
    case shelfscan::Mode::read:
      // The last word is the name; the components lie between the time and the name.
      shelfscan::read(argv[kSourceWord], argv[kSizeWord], argv[kMtimeWord],
                      argc - kSmallestReadLine, argv + kFirstReadComponent, argv[argc - 1]);
      return 0;
    case shelfscan::Mode::unknown:
      break;
  }
  shelfscan::fail_silently();
}
