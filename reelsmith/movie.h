// The movie's fixed shape: every frame is width x height pixels, shown for 1/fps seconds,
// painted in colorSpace.
#pragma once

#include <cstdint>
#include <memory>

#include "reelsmith/media.h"

namespace reelsmith {

inline constexpr int width = 1920;
inline constexpr int height = 1080;
inline constexpr std::int32_t fps = 30;

// Set once by the process entry before the mode is chosen, read-only afterwards.
const std::shared_ptr<media::ColorSpace>& colorSpace();
void setColorSpace(std::shared_ptr<media::ColorSpace> space);

}  // namespace reelsmith
