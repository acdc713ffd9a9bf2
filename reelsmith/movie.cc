/*
 * Keeps one process-wide color space in a function-local static, built on first use and null until
 * setColorSpace moves one in.
 */
#include "reelsmith/movie.h"

#include <utility>

namespace reelsmith {
namespace {
std::shared_ptr<media::ColorSpace>& storedColorSpace() {
  static std::shared_ptr<media::ColorSpace> space;
  return space;
}
}  // namespace

const std::shared_ptr<media::ColorSpace>& colorSpace() { return storedColorSpace(); }

void setColorSpace(std::shared_ptr<media::ColorSpace> space) {
  storedColorSpace() = std::move(space);
}

}  // namespace reelsmith
