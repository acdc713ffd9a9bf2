// reelsmith: renders a slideshow movie from a request file, or publishes a finished one.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "reelsmith/created_movie.h"
#include "reelsmith/entry.h"

namespace {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // An interrupted write sent nothing, so the same bytes are tried again.
    if (written < 0 && errno == EINTR) continue;
    // Any other failure drops the rest silently; the caller gets no result.
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

class StandardStreams : public reelsmith::Streams {
 public:
  void writeOutput(std::string_view bytes) override { writeAll(STDOUT_FILENO, bytes); }
  void writeError(std::string_view bytes) override { writeAll(STDERR_FILENO, bytes); }
};

}  // namespace

int main(int argc, char** argv) {
  reelsmith::watchStoppingSignals();
  // With argc 0 there is no program name to skip, and adding 1 would put the start past the end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  StandardStreams streams;
  std::exit(reelsmith::runReelsmith(args, streams));
}
