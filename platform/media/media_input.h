// Opening a movie or audio file with libavformat, with clear sentences for what fails: by
// its path, or through a descriptor the caller holds, so that nothing is opened by name.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/media/descriptor_file.h"
#include "platform/media/status.h"
#include "platform/support/ffmpeg_handles.h"

namespace media {

// An opened file with its streams probed. Read through a descriptor, it owns the I/O
// context over it, which outlives the format.
class MediaInput {
 public:
  MediaInput() = default;
  MediaInput(DescriptorIoRef io, support::FormatRef format)
      : io_(std::move(io)), format_(std::move(format)) {}
  AVFormatContext* get() const { return format_.get(); }
  AVFormatContext* operator->() const { return format_.get(); }

 private:
  DescriptorIoRef io_;  // first: goes after the format
  support::FormatRef format_;
};

// The file at `path`, or an error naming it.
Expected<MediaInput> openMediaFile(const std::string& path);
// The file open as `fd` (which stays the caller's and must stay open while the result is
// used), read only through it; `path` names it in messages.
Expected<MediaInput> openMediaDescriptor(int fd, const std::string& path);

std::string fileNameOf(const std::string& path);
// The file name in quotation marks, as messages name a file: “IMG_0042.jpg”.
std::string quotedName(const std::string& path);

}  // namespace media
