// The photo decoder itself, without the pool that may run it ahead (thumbnails.cc).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "reelsmith/media.h"

namespace media {

std::shared_ptr<Image> decodeUprightThumbnail(const std::string& path, int maxPixelSize);

// The same photo ready to be drawn fitted and centred in a frame (a FittedPhoto) where it
// can be: resampled while it is decoded when that gives the same pixels, so the larger
// decoded picture is never held, and after decoding otherwise. With the memory the
// decoding and fitting took at their height (imaging::estimateDecode's count, and the
// fitted pixels and their copy when fitted after decoding).
struct FramePhoto {
  std::shared_ptr<Image> image;  // null when the photo cannot be read
  std::size_t peakBytes = 0;
  std::size_t heldBytes = 0;  // by the image
};
FramePhoto decodeFittedForFrame(const std::string& path, int maxPixelSize, int frameWidth,
                                int frameHeight);
// What decodeFittedForFrame will take at its height, told from the photo's header alone;
// nothing when it cannot be told before decoding.
std::optional<std::size_t> fittedForFramePeakBytes(const std::string& path, int maxPixelSize,
                                                   int frameWidth, int frameHeight);

}  // namespace media
