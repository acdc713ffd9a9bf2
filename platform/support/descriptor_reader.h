// An FFmpeg reader over a descriptor, for demuxing a file that was opened once and checked.
#pragma once

#include <cstdint>

#include "platform/support/ffmpeg_handles.h"

namespace support {

// Reads the descriptor by offset, so its own position is neither used nor moved. The size is
// the one seen at the start: a file that shrinks meanwhile reads as truncated.
struct DescriptorReader {
  int fd;
  std::int64_t size;
  std::int64_t offset;
};

// A read-only, seekable I/O context over `reader`, which must outlive it; null when FFmpeg
// cannot allocate one.
ReaderIoRef openDescriptorReader(DescriptorReader* reader);

}  // namespace support
