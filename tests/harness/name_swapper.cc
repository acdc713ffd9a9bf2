/*
 * Forks a child that swaps two names in a loop until the destructor kills it.
 */
#include "harness/name_swapper.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace harness {

NameSwapper::NameSwapper(const std::string& a, const std::string& b) : pid_(fork()) {
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Never ends, so the child cannot run on into the test's code.
    for (;;) renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  }
}

NameSwapper::~NameSwapper() {
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace harness
