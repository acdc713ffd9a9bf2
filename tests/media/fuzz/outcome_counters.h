// The decoders live in system libraries that carry no coverage, so to the fuzzer every
// format looks alike and it would keep one seed of each shape. These counters add what it
// cannot see: which format the bytes are and how loading them ended.
#pragma once

#include <string_view>

namespace mediafuzz {

enum class Outcome { refused, loaded, loadedEmpty, failedLater };

// Counts one input of `format` (a loader's name, empty when none claims it) that ended so.
void noteOutcome(std::string_view format, Outcome outcome);

}  // namespace mediafuzz
