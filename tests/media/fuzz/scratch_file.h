// The fuzzers hand the component a path, so each input is written to one file of the
// process, reused for every input. The file is unlinked as soon as it is made and named
// through /proc/self/fd, so nothing is left behind when the process crashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mediafuzz {

// Replaces the scratch file's contents with `data` and returns its path; aborts when it
// cannot, since every later input would be judged on a stale file.
const std::string& writeScratchFile(const std::uint8_t* data, std::size_t size);

}  // namespace mediafuzz
