// Any bytes as a still-image file: the decoder gives nothing, or a picture within the limits
// whose pixels fill the buffer exactly, and only for bytes the sniffer recognises.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/imaging/ffmpeg_still.h"
#include "platform/support/unique_fd.h"
#include "tests/imaging/fuzz/memory_file.h"

namespace {

// Small enough that every accepted picture stays well inside the fuzzer's memory limit.
constexpr imaging::StillLimits kLimits{std::int64_t{1} << 24, 8192};

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "ffmpeg_still_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool recognised = imaging::looksLikeStill(data, size);
  const support::UniqueFd fd = fuzz::memoryFileHolding("still", data, size);
  if (!fd) fault("cannot hold the input in a memory file");
  const std::optional<imaging::StillPixels> pixels = imaging::decodeStill(fd.get(), kLimits);
  if (!pixels) return 0;
  if (!recognised) fault("decoded bytes that the sniffer does not recognise");
  if (pixels->width <= 0 || pixels->height <= 0 || pixels->width > kLimits.maxSide ||
      pixels->height > kLimits.maxSide ||
      std::int64_t{pixels->width} * pixels->height > kLimits.maxPixels) {
    fault("a picture outside the limits");
  }
  if (pixels->rgba.size() != static_cast<std::size_t>(pixels->width) * pixels->height * 4) {
    fault("the pixels do not fill the picture");
  }
  bool translucent = false;
  for (std::size_t i = 3; i < pixels->rgba.size(); i += 4) translucent |= pixels->rgba[i] != 255;
  if (translucent != pixels->hasAlpha) fault("hasAlpha disagrees with the pixels");
  return 0;
}
