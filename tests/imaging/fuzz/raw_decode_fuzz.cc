// Any bytes as a camera raw: LibRaw reads them through the descriptor stream, or the file
// is not taken for a raw; a raw's header gives an upright size, and a decode gives nothing
// or a picture fitted into the box whose pixels fill their buffer. Nothing is printed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/imaging/decode.h"
#include "platform/imaging/raw_decode.h"
#include "platform/support/unique_fd.h"
#include "tests/imaging/fuzz/memory_file.h"

namespace {

// Developing larger raws is slow under the sanitizers; their headers are still read.
constexpr std::int64_t kMaxDevelopedPixels = 1 << 22;
constexpr int kBox = 64;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "raw_decode_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const support::UniqueFd fd = fuzz::memoryFileHolding("raw", data, size);
  if (!fd) fault("cannot hold the input in a memory file");
  const std::optional<imaging::RawHeader> header = imaging::readRawHeader(fd.get());
  if (header.has_value() != imaging::isCameraRaw(fd.get())) fault("a raw only now and then");
  if (!header) return 0;
  if (header->upright.width <= 0 || header->upright.height <= 0) fault("a raw of no size");
  if (std::int64_t{header->upright.width} * header->upright.height > kMaxDevelopedPixels) return 0;
  const std::optional<imaging::DecodeResult> result = imaging::decodeRaw({fd.get(), kBox, kBox});
  if (!result || !result->image) return 0;
  const imaging::DecodedImage& image = *result->image;
  if (image.width <= 0 || image.height <= 0 || image.width > kBox || image.height > kBox)
    fault("a picture outside the box");
  if (image.stride != static_cast<std::size_t>(image.width) * 4 || !image.pixels)
    fault("the pixels do not fill the picture");
  volatile std::uint8_t last = image.pixels.get()[image.stride * image.height - 1];
  (void)last;
  return 0;
}
