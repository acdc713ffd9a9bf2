// Composition of one still picture of the slideshow: the title card, or one photo fitted
// into the frame, on a dark background.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "reelsmith/media.h"
#include "reelsmith/render_error.h"

namespace reelsmith {

inline constexpr media::Color backgroundColor{0.067, 0.085, 0.1, 1};
inline constexpr media::Color titleColor{0.96, 0.91, 0.82, 1};
inline constexpr double titleWidthLimit = 1660;
inline constexpr int largestTitleSize = 84;
inline constexpr int smallestTitleSize = 20;
inline constexpr int titleSizeStep = 4;

// Paints a new buffer from `pool`: the title card when `photo` is absent, else the photo.
// On success `picture` holds the finished, unlocked buffer.
Status createFrame(media::PixelBufferPool& pool, const std::optional<std::string>& photo,
                   const std::string& title, std::shared_ptr<media::PixelBuffer>& picture);

// Where a photo of tw x th pixels is drawn: as large as fits the frame, centred (the rule
// is media.h's, which the component's photo plan resamples to).
media::Rect photoRect(int tw, int th);

}  // namespace reelsmith
