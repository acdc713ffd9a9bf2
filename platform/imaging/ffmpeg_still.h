// Still images in the formats libvips reads only through loaders we block as untrusted, read
// through FFmpeg's image decoders instead: BMP, ICO/CUR, TGA, JPEG 2000 and the Netpbm
// family (PBM, PGM, PPM, PAM). Not JPEG XL: Debian's libjxl prints its decoding errors on
// standard error, which galleryscout never writes to. Safe on hostile input: the declared size is
// checked against the limits before any picture is allocated, and a file whose decoder reports an
// error or that ends early is unreadable, never a partly grey picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace imaging {

struct StillLimits {
  std::int64_t maxPixels;
  int maxSide;
};

struct StillPixels {
  int width;
  int height;
  std::vector<std::uint8_t> rgba;  // 8-bit, straight alpha, rows tightly packed
  bool hasAlpha;                   // some pixel is not fully opaque
};

// Whether the first bytes of a file are those of one of the formats above. Sixteen bytes
// are enough for every format but TGA, which has no signature and needs its 18-byte header.
bool looksLikeStill(const std::uint8_t* head, std::size_t size);

// Decodes the first picture of the regular file open as fd, read from its start whatever the
// descriptor's offset; fd is left open. An icon file gives its largest picture, an animation
// its first frame. nullopt when the file is not one of the formats above, is unreadable,
// damaged or truncated, or declares a size beyond the limits. Colours are taken as sRGB.
std::optional<StillPixels> decodeStill(int fd, const StillLimits& limits);

}  // namespace imaging
