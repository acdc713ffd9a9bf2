// HDR photos (HLG and PQ, as cameras' HDR modes, phones and the web write them) tone-mapped
// for an SDR display: HDR reference white (203 cd/m2) at SDR white, brighter highlights
// rolled off into the top of the range by their largest channel so their hues hold, and
// the wide gamut (BT.2020) brought into sRGB. An SDR picture with a gain map is not HDR
// here: its base picture is shown as it is.
#pragma once

#include <optional>

#include "platform/imaging/image_handle.h"

namespace imaging {

enum class HdrTransfer { pq, hlg };

struct Chromaticity {
  double x = 0, y = 0;
};

struct HdrSignal {
  HdrTransfer transfer;
  Chromaticity red, green, blue, white;  // the primaries the values are in
};

// H.273's codes (the HEIF "nclx" box, an ICC profile's "cicp" tag): PQ is transfer 16,
// HLG 18. nullopt for any other transfer, or primaries unknown.
std::optional<HdrSignal> hdrSignalOf(int primaries, int transfer);

// An ICC profile that describes PQ or HLG by its "cicp" tag.
std::optional<HdrSignal> iccHdrSignal(VipsImage* image);

// Replaces `image` (R, G, B and maybe alpha; 8 or 16 bits of the transfer's values) by its
// tone-mapped 8-bit sRGB picture (alpha kept), evaluated in memory. False on failure.
bool toneMapToSdr(ImageHandle& image, const HdrSignal& signal);

}  // namespace imaging
