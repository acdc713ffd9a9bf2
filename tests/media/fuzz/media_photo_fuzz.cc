// Any bytes as a photo file, through libvips or FFmpeg's image decoders: decoding gives
// nothing or an upright picture no larger than asked, and a frame composed from it paints
// every pixel opaque, with the background showing at the corners whenever the photo leaves
// a margin there.
#include <vips/vips.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "outcome_counters.h"
#include "platform/imaging/ffmpeg_still.h"
#include "platform/media/frames/frame_buffer.h"
#include "reelsmith/frame.h"
#include "reelsmith/media.h"
#include "reelsmith/movie.h"
#include "scratch_file.h"

namespace {

constexpr int kMaxPixelSize = reelsmith::width;
// Filtering may blend the photo's edge into the pixel beside it.
constexpr double kEdgeBleed = 2;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "media_photo_fuzz: %s\n", what);
  std::abort();
}

// The component's pool, with every buffer poisoned (transparent) as it is handed out, so
// that a pixel the frame leaves unpainted shows.
class PoisonedPool : public media::PixelBufferPool {
 public:
  PoisonedPool() : pool_(media::createFramePool(reelsmith::width, reelsmith::height)) {}

  std::shared_ptr<media::PixelBuffer> createPixelBuffer() override {
    std::shared_ptr<media::PixelBuffer> buffer = pool_->createPixelBuffer();
    if (!buffer) return nullptr;
    if (!buffer->lock(false)) fault("a new buffer cannot be locked");
    std::memset(buffer->baseAddress(), 0, buffer->bytesPerRow() * buffer->height());
    buffer->unlock();
    return buffer;
  }

 private:
  std::shared_ptr<media::PixelBufferPool> pool_;
};

std::uint32_t pixelAt(media::PixelBuffer& buffer, int x, int y) {
  std::uint32_t value;
  std::memcpy(&value, buffer.baseAddress() + y * buffer.bytesPerRow() + x * 4, 4);
  return value;
}

// The background as the component paints it, measured once.
std::uint32_t backgroundPixel(media::PixelBufferPool& pool) {
  std::shared_ptr<media::PixelBuffer> buffer = pool.createPixelBuffer();
  if (!buffer || !buffer->lock(false)) fault("no buffer for the background");
  {
    auto context =
        media::createBitmapContext(buffer->baseAddress(), buffer->width(), buffer->height(),
                                   buffer->bytesPerRow(), reelsmith::colorSpace());
    if (!context) fault("no drawing context");
    context->setFillColor(reelsmith::backgroundColor);
    context->fillRect({0, 0, reelsmith::width, reelsmith::height});
  }
  std::uint32_t pixel = pixelAt(*buffer, 0, 0);
  buffer->unlock();
  return pixel;
}

struct Fixture {
  PoisonedPool pool;
  std::uint32_t background = 0;
};

Fixture& fixture() {
  static Fixture* made = [] {
    reelsmith::setColorSpace(media::createSRGBColorSpace());
    auto* f = new Fixture;
    f->background = backgroundPixel(f->pool);
    return f;
  }();
  return *made;
}

// The decoder that would claim the bytes: a libvips loader, or FFmpeg's for the formats
// libvips reads only through untrusted loaders. Called after the component started vips.
std::string_view loaderOf(const std::uint8_t* data, std::size_t size) {
  const char* name = vips_foreign_find_load_buffer(data, size);
  vips_error_clear();
  if (name) return name;
  return imaging::looksLikeStill(data, size) ? "ffmpeg-still" : "";
}

void checkImage(const media::Image& image) {
  if (image.width() <= 0 || image.height() <= 0) fault("an image without pixels");
  if (image.width() > kMaxPixelSize || image.height() > kMaxPixelSize)
    fault("an image larger than asked");
}

void checkOpaque(media::PixelBuffer& buffer) {
  for (int y = 0; y < buffer.height(); ++y) {
    const std::uint8_t* row = buffer.baseAddress() + y * buffer.bytesPerRow();
    for (int x = 0; x < buffer.width(); ++x) {
      if (row[x * 4 + 3] != 0xFF) fault("a pixel of the frame is not painted opaque");
    }
  }
}

void checkCorners(media::PixelBuffer& buffer, const media::Image& image, std::uint32_t background) {
  media::Rect drawn = reelsmith::photoRect(image.width(), image.height());
  bool margin = drawn.x >= kEdgeBleed || drawn.y >= kEdgeBleed;
  if (!margin) return;
  int right = buffer.width() - 1, bottom = buffer.height() - 1;
  for (auto [x, y] : {std::pair{0, 0}, {right, 0}, {0, bottom}, {right, bottom}}) {
    if (pixelAt(buffer, x, y) != background) fault("a corner of the frame is not the background");
  }
}

void checkFrame(media::PixelBuffer& buffer, const media::Image& image, std::uint32_t background) {
  if (buffer.width() != reelsmith::width || buffer.height() != reelsmith::height)
    fault("a frame of the wrong size");
  if (!buffer.lock(true)) fault("the frame cannot be locked for reading");
  checkOpaque(buffer);
  checkCorners(buffer, image, background);
  buffer.unlock();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  const std::string& path = mediafuzz::writeScratchFile(data, size);
  std::shared_ptr<media::Image> image = media::createUprightThumbnail(path, kMaxPixelSize);
  mediafuzz::noteOutcome(loaderOf(data, size),
                         image ? mediafuzz::Outcome::loaded : mediafuzz::Outcome::refused);
  if (!image) return 0;
  checkImage(*image);
  std::shared_ptr<media::PixelBuffer> picture;
  reelsmith::Status status =
      reelsmith::createFrame(f.pool, std::optional<std::string>(path), "", picture);
  // The file decoded once; decoding it again for the frame must not fail.
  if (!status.ok() || !picture) fault("a photo that decodes cannot be composed");
  checkFrame(*picture, *image, f.background);
  return 0;
}
