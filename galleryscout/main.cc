// galleryscout: the photo library service the host talks to over standard input and output.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <memory>

#include "galleryscout/closed_library.h"
#include "galleryscout/photo_library.h"
#include "galleryscout/service.h"

namespace {

// Nothing may ever reach standard error, whatever a library underneath might print.
void silenceStandardError() {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDERR_FILENO);
    if (null != STDERR_FILENO) close(null);
  }
}

std::unique_ptr<photos::PhotoLibrary> openLibrary() {
  try {
    if (auto library = photos::openUserLibrary()) return library;
  } catch (...) {
  }
  return std::make_unique<galleryscout::ClosedLibrary>();
}

}  // namespace

int main() {
  silenceStandardError();
  // A host that stops reading must not end the service with a signal.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  std::ios::sync_with_stdio(false);
  // Never destroyed: the library's threads may still be busy with a request that timed out
  // (a huge photo being decoded), and its destructor would wait for them.
  std::unique_ptr<photos::PhotoLibrary> library;
  try {
    library = openLibrary();
    galleryscout::Service service(*library);
    service.run(std::cin, std::cout);
  } catch (...) {
  }
  // Every reply is complete and flushed; end at once, without waiting for platform work.
  std::cout.flush();
  std::_Exit(0);
}
