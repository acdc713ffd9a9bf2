// What kind of media a file holds: an image libvips can load (with its upright pixel size
// and EXIF capture date), a movie container, or else audio. Content the probe does not
// recognise falls back to the file name's extension, so a damaged photo is still a photo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "galleryscout/photo_library.h"

namespace photos {

enum class MediaKind { image, movie, audio };

struct MediaProbe {
  MediaKind kind = MediaKind::audio;
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  std::optional<Seconds> captureDate;  // EXIF DateTimeOriginal, else DateTimeDigitized
};

MediaProbe probeMedia(const std::string& path);

}  // namespace photos
