// Colour matching to sRGB, the space of every frame and preview. A photo's embedded ICC
// profile says what its values mean; without one they are sRGB. A profile that describes
// sRGB itself (phones and cameras write several) needs no transform and costs nothing.
#pragma once

#include <cstddef>

#include "platform/imaging/image_handle.h"

namespace imaging {

// True for an RGB matrix profile with the sRGB primaries and tone curves.
bool isSrgbProfile(const void* icc, std::size_t size);

// The image as sRGB values (any band format; extra bands kept): transformed from its
// embedded RGB profile when that is not sRGB, otherwise converted by interpretation (grey,
// CMYK with its embedded or libvips' fallback profile, 16 bits). False when that fails.
bool toSrgb(ImageHandle& image);

}  // namespace imaging
