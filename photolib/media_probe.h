// What kind of media a file holds, read from its content: an image that a decoder reads
// (with its upright pixel size and EXIF capture date), a movie container, or audio by its
// signature. Anything else is no media at all, whatever its name says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "photolib/library.h"

namespace photos {

enum class MediaKind { none, image, movie, audio };

struct MediaProbe {
  MediaKind kind = MediaKind::none;
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  // A photo's EXIF DateTimeOriginal, else DateTimeDigitized (a raw's: its camera's); a
  // movie's creation_time.
  std::optional<Seconds> captureDate;
  std::string beyondLimit;  // an image too large to read: the limit, as words
};

// Reads the open regular file fd from its start (without moving its offset).
MediaProbe probeMedia(int fd);

// Whether a file name's extension is that of a photo, movie or audio format, for choosing
// what to import from a folder.
bool hasMediaExtension(const std::string& name);

}  // namespace photos
