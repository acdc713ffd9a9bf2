// The process entry: picks the mode from the command line, runs it and reports the first
// failure as one message and exit status 1.
#pragma once

#include <string>
#include <vector>

#include "reelsmith/streams.h"

namespace reelsmith {

// `args` are the words after the program name. Returns the exit status.
int runReelsmith(const std::vector<std::string>& args, Streams& streams);

}  // namespace reelsmith
