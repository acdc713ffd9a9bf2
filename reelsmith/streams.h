// Where a run's bytes go: the process's standard streams, or a test's strings.
#pragma once

#include <string_view>

namespace reelsmith {

class Streams {
 public:
  virtual ~Streams() = default;
  virtual void writeOutput(std::string_view bytes) = 0;
  // The failure message: one write, no line terminator added.
  virtual void writeError(std::string_view bytes) = 0;
};

}  // namespace reelsmith
