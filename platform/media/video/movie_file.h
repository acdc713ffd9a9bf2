// The file a movie is written to. It is created exclusively without following a link, and
// from then on written, and read back for the pass that moves the index to the front, only
// through that one descriptor: whatever is put in place of its name later is never written.
// The name is used again only to check that it still holds this very file.
#pragma once

#include <memory>
#include <string>

#include "platform/support/unique_fd.h"
#include "reelsmith/media.h"

struct AVFormatContext;
struct AVIOContext;

namespace media {

struct MovieFile {
  support::UniqueFd fd;
  FileIdentity identity;
};

// Creates `path` for reading and writing; the errno value on failure, 0 on success.
int createMovieFile(const std::string& path, MovieFile* file);

// True when `path` still names the file open as `fd`, which is still linked.
bool namesFile(const std::string& path, int fd);

// Removes `path` when it still names the file open as `fd`: never someone else's file.
void removeIfNamed(const std::string& path, int fd);

namespace handles {
struct DescriptorIoFree {
  void operator()(AVIOContext* io) const;
};
}  // namespace handles
using DescriptorIoRef = std::unique_ptr<AVIOContext, handles::DescriptorIoFree>;

// Gives the output context `format` an I/O context over `fd` (which stays open and the
// caller's), and answers the muxer's reopening of its own file for reading (the faststart
// pass) with another context over the same descriptor; every other open is refused. Call
// before writing the header; keep the result until the format is done. Null when memory
// runs out.
DescriptorIoRef attachDescriptor(AVFormatContext* format, int fd);

// Writes out what the context still buffers; an FFmpeg error code, or 0.
int flushDescriptor(AVIOContext* io);

}  // namespace media
