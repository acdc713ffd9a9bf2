// JPEG encoding of decoded preview pixels, with libjpeg (libjpeg-turbo).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "galleryscout/photo_library.h"

namespace galleryscout {

// Baseline JPEG of the image at the libjpeg quality (0 to 100). Transparent pixels are
// flattened onto black. Absent when the pixels are malformed, the encoder fails or the
// JPEG would be longer than maxBytes.
std::optional<std::string> encodeJpeg(const photos::Image& image, int quality,
                                      std::size_t maxBytes);

std::string base64(const std::string& bytes);

}  // namespace galleryscout
