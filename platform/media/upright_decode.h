// The photo decoder itself, without the pool that may run it ahead (thumbnails.cc).
#pragma once

#include <memory>
#include <string>

#include "reelsmith/media.h"

namespace media {

std::shared_ptr<Image> decodeUprightThumbnail(const std::string& path, int maxPixelSize);

}  // namespace media
