// What a decoder holds beyond the pixels it hands on, read from the file's header before
// any decoding: a progressive JPEG keeps every coefficient until its last scan, and
// FFmpeg's JPEG 2000 decoder makes a record for every tile and component while it reads
// the header and holds the picture as 32-bit samples. A file these do not describe gives
// nothing.
#pragma once

#include <cstddef>
#include <optional>

namespace imaging {

// The coefficient buffers of the progressive JPEG open at fd; nothing for a baseline one
// or when its frame header cannot be read.
std::optional<std::size_t> progressiveJpegCoefficientBytes(int fd);

// What FFmpeg takes to decode the JPEG 2000 file (a codestream or a JP2 file) open at fd:
// its tile records and its samples; nothing when the SIZ marker cannot be read. A SIZ that
// declares no tiles or a tile bomb gives a size over any budget.
std::optional<std::size_t> jpeg2000DecodeBytes(int fd);

}  // namespace imaging
