// The colours a photo declares without an embedded ICC profile, in the tags that cameras
// and image tools write instead: EXIF's colour space with the DCF interoperability index
// (a camera set to Adobe RGB writes "uncalibrated" and "R03"), and PNG's sRGB, gAMA and
// cHRM chunks. Each gives an ICC profile for convertToSrgb, or nothing for sRGB.
#pragma once

#include <string>

#include "platform/imaging/image_handle.h"

namespace imaging {

// Adobe RGB's profile when the image's EXIF says Adobe RGB the DCF way; empty otherwise.
std::string exifColourProfile(VipsImage* image);

// The profile the chunks of the PNG open as fd describe, in libpng's order: an iCCP
// profile (libvips applies it) or an sRGB chunk wins over gAMA and cHRM; gAMA gives the
// tone curve (sRGB's without it), cHRM the primaries (sRGB's without it). Empty when the
// chunks say sRGB, or near enough that no level changes, or there are none. `grey`: a
// grey profile for a grey PNG.
std::string pngChunkProfile(int fd, bool grey);

}  // namespace imaging
