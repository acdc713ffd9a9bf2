// A phone's HDR JPEG as the Ultra HDR layout writes it: an SDR base picture, then a gain
// map JPEG that an HDR display may apply over it, found through the base's MPF index and
// described by XMP hdrgm tags. No Debian package writes one, so the file is put together
// here from two JPEGs that libvips encodes.
#pragma once

#include <string>

#include "imaging/fixtures.h"

namespace fixtures {

// A width x height base of one sRGB colour, with a grey gain map of a quarter its size
// whose every value asks for the most boost (two stops).
void writeGainMapJpeg(const std::string& path, Rgb base, int width, int height);

}  // namespace fixtures
