// The photo decoder itself, without the pool that may run it ahead (thumbnails.cc).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "reelsmith/media.h"

namespace media {

std::shared_ptr<Image> decodeUprightThumbnail(const std::string& path, int maxPixelSize);

// The same photo ready to be drawn fitted and centred in a frame (a FittedPhoto) where it
// can be: resampled while it is decoded when that gives the same pixels, so the larger
// decoded picture is never held, and after decoding otherwise. With the memory the
// decoding took at its height, counted as twice the largest picture it held (the pixels
// and what libvips and the resampling hold beside them).
struct FramePhoto {
  std::shared_ptr<Image> image;  // null when the photo cannot be read
  std::size_t peakBytes = 0;
  std::size_t heldBytes = 0;  // by the image
};
FramePhoto decodeFittedForFrame(const std::string& path, int maxPixelSize, int frameWidth,
                                int frameHeight);

}  // namespace media
