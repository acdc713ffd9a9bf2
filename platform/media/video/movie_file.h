// The file a movie is written to. It is created exclusively without following a link, and
// from then on written, and read back for the pass that moves the index to the front, only
// through that one descriptor: whatever is put in place of its name later is never written.
// The name is used again only to check that it still holds this very file, and to remove
// it, which goes through the folder held since the creation (descriptor_file.h).
#pragma once

#include <string>

#include "platform/media/descriptor_file.h"
#include "platform/support/unique_fd.h"
#include "reelsmith/media.h"

struct AVFormatContext;

namespace media {

struct MovieFile {
  support::UniqueFd folder;  // the folder it was created in
  std::string name;          // its name there
  support::UniqueFd fd;
  FileIdentity identity;
};

// The folder a movie at `path` is created in: "." for a bare name.
std::string folderOf(const std::string& path);

// Creates `path` for reading and writing; the errno value on failure, 0 on success.
int createMovieFile(const std::string& path, MovieFile* file);

// Removes the created file, and only it; the name another file had to be left under, or "".
std::string removeMovieFile(const MovieFile& file);

// Gives the output context `format` an I/O context over `fd` (which stays open and the
// caller's), and answers the muxer's reopening of its own file for reading (the faststart
// pass) with another context over the same descriptor; every other open is refused. Call
// before writing the header; keep the result until the format is done. Null when memory
// runs out.
DescriptorIoRef attachDescriptor(AVFormatContext* format, int fd);

// Writes out what the context still buffers; an FFmpeg error code, or 0.
int flushDescriptor(AVIOContext* io);

}  // namespace media
