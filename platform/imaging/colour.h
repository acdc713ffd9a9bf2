// Colour matching to sRGB, the space of every frame and preview. A photo's embedded ICC
// profile says what its values mean; without one they are sRGB. A profile that describes
// sRGB itself (phones and cameras write several) needs no transform and costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/imaging/image_handle.h"

namespace imaging {

// True for an RGB matrix profile with the sRGB primaries and tone curves.
bool isSrgbProfile(const void* icc, std::size_t size);

// The embedded RGB profile of an image of three or more bands, or the grey profile of a
// grey one, when it is not sRGB's, as bytes; empty when the values are to be read as sRGB.
std::string profileToConvert(VipsImage* image);

// The image as sRGB values by interpretation (any band format; extra bands kept): grey,
// CMYK (with its embedded profile or libvips' fallback one), 16 bits. An RGB image's values
// are left as they are. False when that fails.
bool toSrgbInterpretation(ImageHandle& image);

// Converts 8-bit RGBA pixels in place from the colours of `icc` (RGB, or grey for a grey
// picture decoded as R = G = B) to sRGB, alpha kept. False
// when lcms cannot use the profile; the values are then left to be read as sRGB. Each
// profile's transform is built once per process.
bool convertToSrgb(std::uint8_t* rgba, std::size_t pixels, const std::string& icc);

}  // namespace imaging
