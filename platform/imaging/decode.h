// One bounded, upright, colour-matched decode of a photo, for both platform components.
// The photo is read through an open descriptor, never by name. Its header is checked
// against the size limits before any pixel is decoded, so a decompression bomb (a few
// bytes declaring gigapixels) is refused without its memory. A decoder error or a
// truncation makes the photo unreadable: no partly grey or black picture is handed on.
#pragma once

#include <glib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/imaging/image_handle.h"

namespace imaging {

// What a decoder may be asked to hold. Baseline JPEG, plain PNG and TIFF stream a few rows
// at a time; HEIF and WebP hold one decoded frame (at most 200 MP x 4 bytes). A progressive
// JPEG keeps every coefficient (2 to 6 bytes a pixel), and an interlaced PNG or a GIF the
// whole frame, until the last pass; so do FFmpeg's image decoders. Those get the lower
// bound, which still takes the 61 and 102 MP that cameras make.
inline constexpr std::int64_t kMaxSide = 65535;
inline constexpr std::int64_t kMaxPixels = 200'000'000;
inline constexpr std::int64_t kMaxHeldWholePixels = 120'000'000;

enum class PixelLayout {
  rgba,               // R, G, B, A bytes; colour not multiplied by alpha (previews)
  bgraPremultiplied,  // B, G, R, A bytes, colour multiplied by alpha: cairo's ARGB32 on
                      // little-endian machines (frames)
};

struct PictureSize {
  int width = 0;
  int height = 0;
};

struct DecodeRequest {
  int fd;  // a regular file, read from its start; not closed here
  int maxWidth;
  int maxHeight;
  bool aspectFit = true;  // fit inside the box; false: fill it (the box inside the image)
  const std::atomic<bool>* cancelled = nullptr;  // set: the decode stops promptly
  PixelLayout layout = PixelLayout::rgba;
  // The pixels may exceed the fitted size by less than twice (a JPEG shrunk on load by a
  // power of two, or a HEIF grid shrunk so as its rows are made, not resampled), for a
  // caller that resamples them once anyway.
  bool allowLarger = false;
  // Asked once the fitted size is known: the exact upright size the caller will resample
  // the pixels to (with resampleExactly), or nothing. For an opaque photo whose colours
  // need no conversion after decoding, the decode resamples on the way out instead and
  // never holds the larger picture: the same pixels, except that a photo turned upright
  // is resampled before it is turned (at most a level apart, from rounding).
  std::function<std::optional<PictureSize>(PictureSize fitted)> resampleTo = nullptr;
};

enum class DecodeFailure {
  unreadable,  // not an image a safe decoder reads, damaged, truncated
  tooLarge,    // the header declares more than the limits allow, or a decode that alone
               // would take more than the process's decode budget (decode_budget.h)
  cancelled,
};

struct PixelsFree {
  void operator()(std::uint8_t* pixels) const { g_free(pixels); }
};
using Pixels = std::unique_ptr<std::uint8_t, PixelsFree>;

struct DecodedImage {
  int width = 0;  // of the pixels, upright
  int height = 0;
  std::size_t stride = 0;  // bytes from one row to the next: width * 4
  PixelLayout layout = PixelLayout::rgba;
  // The upright image fitted (or filled) into the box, never enlarged: the size the
  // photo is drawn at. Equal to width x height unless allowLarger.
  int fittedWidth = 0;
  int fittedHeight = 0;
  bool resampled = false;  // already at the size resampleTo asked for
  // What decoding held at its height, counted as estimateDecode counts it.
  std::size_t peakBytes = 0;
  Pixels pixels;  // allocated with g_malloc
};

struct DecodeResult {
  std::optional<DecodedImage> image;                  // set when the decode succeeded
  DecodeFailure failure = DecodeFailure::unreadable;  // otherwise, why not
};

// Waits, before decoding, while the decodes under way leave too little of the process's
// decode budget for this one.
DecodeResult decode(const DecodeRequest& request);

// What decoding `request` would make and hold, read from the header alone. The peak
// counts the pixels twice (libvips' buffers beside them, the copy a turn makes) and what
// the loader keeps of the whole stored picture (an interlaced or progressive image until
// its last pass, a HEIF frame).
struct DecodeEstimate {
  std::size_t peakBytes = 0;
  int fittedWidth = 0, fittedHeight = 0;
  bool resampled = false;  // resampleTo would be honoured
};
// Nothing when only FFmpeg reads the format or the header cannot be read.
std::optional<DecodeEstimate> estimateDecode(const DecodeRequest& request);

// Lanczos-resamples `image` to exactly `width` x `height`, each band alike; false (and
// `image` unchanged) when libvips cannot.
bool resampleExactly(ImageHandle& image, int width, int height);

// The photo's upright size: from its header where libvips reads the format, otherwise by
// decoding it with FFmpeg. nullopt when neither reads it.
std::optional<PictureSize> uprightSize(int fd);

// The limit the photo's header passes, as words ("200 megapixels", "65535 pixels a side"),
// for a message that says why it is refused; empty when it is within the limits or its
// header cannot be read.
std::string limitExceeded(int fd);

// The photo's header, read without decoding pixels (its size, orientation, metadata),
// when a safe libvips loader reads it. Null otherwise.
ImageHandle openHeader(int fd);

}  // namespace imaging
