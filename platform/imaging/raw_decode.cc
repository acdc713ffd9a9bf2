#include "platform/imaging/raw_decode.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/imaging/decode_budget.h"
#include "platform/imaging/held_picture.h"
#include "platform/imaging/raw_stream.h"
#include "platform/imaging/read_at.h"
#include "platform/support/unique_fd.h"
#include "platform/support/write_all.h"

// OpenMP's, which Debian's LibRaw runs its demosaic loops on; present whenever LibRaw is.
extern "C" void omp_set_num_threads(int threads) __attribute__((weak));

namespace imaging {
namespace {

// One decode keeps to its own thread: the threads and their buffers are bounded by the
// callers' pools, not by the machine's cores.
void developOnThisThreadOnly() {
  if (omp_set_num_threads != nullptr) omp_set_num_threads(1);
}

constexpr int kBytesPerPixel = 4;
constexpr int kRgb = 3;
constexpr int kEightBits = 8;
constexpr int kSrgbOutput = 1;  // LibRaw's output_color for sRGB
// A camera's preview JPEG is a few megabytes; anything far beyond is no preview.
constexpr unsigned kMaxPreviewBytes = 64u << 20;
// A preview cropped to another shape than the raw (16:9 on a 3:2 sensor) is not the picture.
constexpr double kSameShape = 0.01;
constexpr int kSignatureBytes = 16;
constexpr int kFlipTransposes = 4;     // LibRaw's flip bit that trades width and height
constexpr unsigned kOrientations = 8;  // EXIF's, 1 to 8
constexpr int kFirstQuarterTurn = 5;   // EXIF orientations 5 to 8 trade width and height

bool isCancelled(const DecodeRequest& request) {
  return request.cancelled && request.cancelled->load();
}

DecodeResult failed(const DecodeRequest& request, DecodeFailure why) {
  return {std::nullopt, isCancelled(request) ? DecodeFailure::cancelled : why};
}

bool startsWith(const unsigned char* head, std::size_t at, const char* text, std::size_t length) {
  return std::memcmp(head + at, text, length) == 0;
}

// The containers LibRaw reads raws from. LibRaw alone would also take some files by their
// size, whatever they hold; a signature first keeps anything else away from it.
bool hasRawSignature(int fd) {
  unsigned char head[kSignatureBytes] = {};
  if (!readExactlyAt(fd, head, sizeof head, 0)) return false;
  return startsWith(head, 0, "II*\0", 4) ||     // TIFF: DNG, CR2, NEF, ARW, PEF, SRW, ...
         startsWith(head, 0, "MM\0*", 4) ||     // big-endian TIFF: NEF, PEF, DNG, ...
         startsWith(head, 0, "IIRO", 4) ||      // ORF
         startsWith(head, 0, "IIRS", 4) ||      // ORF
         startsWith(head, 0, "MMOR", 4) ||      // ORF
         startsWith(head, 0, "IIU\0", 4) ||     // RW2, RWL
         startsWith(head, 4, "ftypcrx ", 8) ||  // CR3
         startsWith(head, 0, "FUJIFILM", 8) ||  // RAF
         startsWith(head, 6, "HEAPCCDR", 8) ||  // NOLINT(readability-magic-numbers): CRW
         startsWith(head, 0, "\0MRM", 4) ||     // MRW
         startsWith(head, 0, "FOVb", 4);        // X3F
}

void ignoreMemoryError(void*, const char*, const char*) {}
void noteDataError(void* damaged, const char*, const int) { *static_cast<bool*>(damaged) = true; }
int stopWhenCancelled(void* flag, LibRaw_progress, int, int) {
  return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// DNG keeps the orientation in IFD0 (converters write it nowhere else), where LibRaw 0.20
// does not look when IFD0 is a thumbnail and the raw is in a sub-IFD.
constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kShortType = 3;
constexpr unsigned kMaxEntries = 4096;
constexpr std::size_t kEntrySize = 12;

unsigned readUnsigned(const unsigned char* p, int bytes, bool bigEndian) {
  unsigned v = 0;
  for (int i = 0; i < bytes; ++i) v |= unsigned{p[bigEndian ? bytes - 1 - i : i]} << (8 * i);
  return v;
}

// The flip IFD0's Orientation tag asks for; -1 when it has none.
int mainIfdFlip(int fd) {
  unsigned char header[8];
  if (!readExactlyAt(fd, header, sizeof header, 0)) return -1;
  bool big = header[0] == 'M';
  off_t ifd = readUnsigned(header + 4, 4, big);
  unsigned char count[2];
  if (!readExactlyAt(fd, count, sizeof count, ifd)) return -1;
  unsigned entries = readUnsigned(count, 2, big);
  if (entries > kMaxEntries) return -1;
  std::vector<unsigned char> table(entries * kEntrySize);
  if (!readExactlyAt(fd, table.data(), table.size(), ifd + 2)) return -1;
  for (unsigned i = 0; i < entries; ++i) {
    const unsigned char* e = table.data() + i * kEntrySize;
    if (readUnsigned(e, 2, big) != kOrientationTag || readUnsigned(e + 2, 2, big) != kShortType)
      continue;
    unsigned orientation = readUnsigned(e + 8, 2, big);
    // By the orientation's value modulo 8.
    static constexpr int kFlipOfOrientation[kOrientations] = {5, 0, 1, 3, 2, 4, 6, 7};
    return orientation >= 1 && orientation <= kOrientations
               ? kFlipOfOrientation[orientation % kOrientations]
               : -1;
  }
  return -1;
}

void takeDngOrientation(LibRaw& raw, int fd) {
  if (raw.imgdata.idata.dng_version == 0 || raw.imgdata.sizes.flip != 0) return;
  int flip = mainIfdFlip(fd);
  if (flip > 0) raw.imgdata.sizes.flip = flip;
}

// LibRaw opened on a descriptor, quiet: its own messages (damaged data, memory) are noted
// or dropped, never printed.
struct OpenRaw {
  std::unique_ptr<RawStream> stream;  // outlives raw, which reads it
  std::unique_ptr<LibRaw> raw;
  bool damaged = false;
};

std::unique_ptr<OpenRaw> openRaw(int fd, const std::atomic<bool>* cancelled) {
  if (fd < 0 || !hasRawSignature(fd)) return nullptr;
  auto opened = std::make_unique<OpenRaw>();
  opened->stream = std::make_unique<RawStream>(fd, cancelled);
  if (!opened->stream->valid()) return nullptr;
  opened->raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  LibRaw& raw = *opened->raw;
  raw.set_memerror_handler(ignoreMemoryError, nullptr);
  raw.set_dataerror_handler(noteDataError, &opened->damaged);
  if (cancelled)
    raw.set_progress_handler(stopWhenCancelled, const_cast<std::atomic<bool>*>(cancelled));
  if (raw.open_datastream(opened->stream.get()) != LIBRAW_SUCCESS) return nullptr;
  if (raw.imgdata.sizes.width == 0 || raw.imgdata.sizes.height == 0) return nullptr;
  takeDngOrientation(raw, fd);
  return opened;
}

// LibRaw's flip (bit 0 mirrors across, bit 1 down, bit 2 transposes) as an EXIF orientation.
int exifOrientation(int flip) {
  static constexpr int kOrientationOfFlip[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return flip >= 0 && flip < 8 ? kOrientationOfFlip[flip] : 1;
}

bool transposes(const LibRaw& raw) { return (raw.imgdata.sizes.flip & kFlipTransposes) != 0; }

PictureSize storedSize(const LibRaw& raw) {
  return {raw.imgdata.sizes.width, raw.imgdata.sizes.height};
}

PictureSize swapped(PictureSize size) { return {size.height, size.width}; }

PictureSize uprightSizeOf(const LibRaw& raw) {
  return transposes(raw) ? swapped(storedSize(raw)) : storedSize(raw);
}

// The sensor data is held whole while it is developed, so the lower bound applies.
bool withinLimits(const LibRaw& raw) {
  const libraw_image_sizes_t& s = raw.imgdata.sizes;
  for (std::int64_t side : {std::int64_t{s.raw_width}, std::int64_t{s.raw_height},
                            std::int64_t{s.width}, std::int64_t{s.height}})
    if (side <= 0 || side > kMaxSide) return false;
  return std::int64_t{s.raw_width} * s.raw_height <= kMaxHeldWholePixels &&
         std::int64_t{s.width} * s.height <= kMaxHeldWholePixels;
}

std::size_t bytesOf(PictureSize size, int bytesPerPixel = kBytesPerPixel) {
  return static_cast<std::size_t>(size.width) * size.height * bytesPerPixel;
}

// Turns decoded pixels (four bytes each, any layout) upright by an EXIF orientation.
bool turnUpright(DecodedImage& image, int orientation) {
  if (orientation <= 1) return true;
  ImageHandle held(vips_image_new_from_memory(image.pixels.get(), image.stride * image.height,
                                              image.width, image.height, kBytesPerPixel,
                                              VIPS_FORMAT_UCHAR));
  if (!held) return false;
  vips_image_set_int(held.get(), VIPS_META_ORIENTATION, orientation);
  VipsImage* turned = nullptr;
  if (vips_autorot(held.get(), &turned, nullptr) != 0) return false;
  ImageHandle result(turned);
  std::size_t size = 0;
  Pixels pixels(static_cast<std::uint8_t*>(vips_image_write_to_memory(result.get(), &size)));
  if (!pixels || size != image.stride * image.height) return false;
  image.width = vips_image_get_width(result.get());
  image.height = vips_image_get_height(result.get());
  image.stride = static_cast<std::size_t>(image.width) * kBytesPerPixel;
  image.pixels = std::move(pixels);
  if (orientation >= kFirstQuarterTurn) std::swap(image.fittedWidth, image.fittedHeight);
  return true;
}

// The embedded JPEG preview in a file of its own in memory, for the one JPEG decode.
support::UniqueFd previewFile(LibRaw& raw) {
  const libraw_thumbnail_t& thumb = raw.imgdata.thumbnail;
  if (thumb.tlength == 0 || thumb.tlength > kMaxPreviewBytes) return {};
  if (raw.unpack_thumb() != LIBRAW_SUCCESS || thumb.tformat != LIBRAW_THUMBNAIL_JPEG ||
      thumb.thumb == nullptr)
    return {};
  support::UniqueFd file(::memfd_create("raw-preview", MFD_CLOEXEC));
  if (!file || !support::writeAll(file.get(), thumb.thumb, thumb.tlength)) return {};
  return file;
}

bool sameShape(PictureSize a, PictureSize b) {
  double shapeA = static_cast<double>(a.width) / a.height;
  double shapeB = static_cast<double>(b.width) / b.height;
  return std::fabs(shapeA - shapeB) <= kSameShape * shapeB;
}

// The decode of the preview asked as the raw was: the box and the caller's size are turned
// to the preview's stored orientation, and the pixels turned upright afterwards.
DecodeRequest requestForPreview(const DecodeRequest& request, int fd, bool quarterTurned) {
  DecodeRequest inner = request;
  inner.fd = fd;
  if (!quarterTurned) return inner;
  std::swap(inner.maxWidth, inner.maxHeight);
  if (request.resampleTo) {
    inner.resampleTo = [outer = request.resampleTo](PictureSize fittedStored) {
      std::optional<PictureSize> target = outer(swapped(fittedStored));
      if (target) target = swapped(*target);
      return target;
    };
  }
  return inner;
}

// The picture from the camera's preview, or nothing when there is none at least the size
// to be drawn and of the raw's shape.
std::optional<DecodeResult> decodeFromPreview(LibRaw& raw, const DecodeRequest& request,
                                              PictureSize fittedUpright) {
  support::UniqueFd preview = previewFile(raw);
  if (!preview) return std::nullopt;
  std::optional<PictureSize> previewSize = uprightSize(preview.get());
  bool quarterTurned = transposes(raw);
  PictureSize needed = quarterTurned ? swapped(fittedUpright) : fittedUpright;
  if (!previewSize || !sameShape(*previewSize, storedSize(raw)) ||
      previewSize->width < needed.width || previewSize->height < needed.height)
    return std::nullopt;
  DecodeResult result = decode(requestForPreview(request, preview.get(), quarterTurned));
  if (!result.image) {
    if (result.failure == DecodeFailure::cancelled) return result;
    return std::nullopt;  // a damaged preview: develop the raw instead
  }
  std::size_t turnBytes =
      raw.imgdata.sizes.flip != 0 ? bytesOf({result.image->width, result.image->height}) : 0;
  result.image->peakBytes += raw.imgdata.thumbnail.tlength + turnBytes;
  if (!turnUpright(*result.image, exifOrientation(raw.imgdata.sizes.flip)))
    return failed(request, DecodeFailure::unreadable);
  return result;
}

struct ProcessedFree {
  void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using ProcessedImage = std::unique_ptr<libraw_processed_image_t, ProcessedFree>;

// Half size merges each 2 x 2 block of the sensor into one pixel without interpolating:
// a quarter of the memory and the time, enough whenever the box is at most half the raw.
bool developsAtHalfSize(PictureSize uprightRaw, PictureSize fittedUpright) {
  return fittedUpright.width * 2 <= uprightRaw.width &&
         fittedUpright.height * 2 <= uprightRaw.height;
}

// What developing holds at its height: the sensor data (two bytes a photosite), LibRaw's
// four 16-bit channels a pixel and its 8-bit output; then, once LibRaw has let go of the
// first two, that output beside our RGBA copy and the fitted pixels.
std::size_t developPeakBytes(const LibRaw& raw, bool halfSize, PictureSize fittedUpright) {
  const libraw_image_sizes_t& s = raw.imgdata.sizes;
  PictureSize developed{s.width, s.height};
  if (halfSize) developed = {(s.width + 1) / 2, (s.height + 1) / 2};
  std::size_t developing = bytesOf({s.raw_width, s.raw_height}, 2) +
                           bytesOf(developed, kEightBits) + bytesOf(developed, kRgb);
  std::size_t fitting = bytesOf(developed, kRgb) + bytesOf(developed) + 2 * bytesOf(fittedUpright);
  return std::max(developing, fitting);
}

DecodeResult develop(OpenRaw& opened, const DecodeRequest& request, PictureSize fittedUpright) {
  LibRaw& raw = *opened.raw;
  libraw_output_params_t& params = raw.imgdata.params;
  params.use_camera_wb = 1;
  params.output_color = kSrgbOutput;
  params.output_bps = kEightBits;
  params.user_flip = raw.imgdata.sizes.flip;  // as found, IFD0's included
  params.half_size = developsAtHalfSize(uprightSizeOf(raw), fittedUpright) ? 1 : 0;
  std::size_t peak = developPeakBytes(raw, params.half_size != 0, fittedUpright);
  // Reserved like every decode's; the embedded preview, decoded instead, reserves its own.
  if (peak > processDecodeBudget().capacity()) return failed(request, DecodeFailure::tooLarge);
  BudgetShare share(processDecodeBudget(), peak, request.cancelled);
  if (!share.held()) return failed(request, DecodeFailure::cancelled);
  developOnThisThreadOnly();
  if (raw.unpack() != LIBRAW_SUCCESS || opened.damaged || raw.dcraw_process() != LIBRAW_SUCCESS ||
      opened.damaged)
    return failed(request, DecodeFailure::unreadable);
  int error = 0;
  ProcessedImage developed(raw.dcraw_make_mem_image(&error));
  if (!developed || error != LIBRAW_SUCCESS || developed->type != LIBRAW_IMAGE_BITMAP ||
      developed->colors != kRgb || developed->bits != kEightBits)
    return failed(request, DecodeFailure::unreadable);
  raw.recycle();  // the sensor data goes before the copy is made
  StillPixels still{developed->width, developed->height,
                    std::vector<std::uint8_t>(bytesOf({developed->width, developed->height})),
                    false};
  const std::uint8_t* from = developed->data;
  std::uint8_t* to = still.rgba.data();
  for (std::size_t n = std::size_t{developed->width} * developed->height; n > 0; --n) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
    to[3] = 255;  // NOLINT(readability-magic-numbers): opaque
    from += kRgb;
    to += kBytesPerPixel;
  }
  developed.reset();
  DecodeResult result = decodeHeldPicture(request, still);
  if (result.image) result.image->peakBytes = std::max(result.image->peakBytes, peak);
  return result;
}

// The camera's clock as the raw records it, in the form EXIF writes it. LibRaw gives it as
// a time in the local zone, so the local zone turns it back into the same figures.
std::string captureDateOf(const LibRaw& raw) {
  std::time_t taken = raw.imgdata.other.timestamp;
  if (taken <= 0) return {};
  std::tm local{};
  if (!localtime_r(&taken, &local)) return {};
  char text[32];
  if (std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local) == 0) return {};
  return text;
}

}  // namespace

bool isCameraRaw(int fd) { return openRaw(fd, nullptr) != nullptr; }

std::optional<RawHeader> readRawHeader(int fd) {
  std::unique_ptr<OpenRaw> opened = openRaw(fd, nullptr);
  if (!opened) return std::nullopt;
  return RawHeader{uprightSizeOf(*opened->raw), captureDateOf(*opened->raw)};
}

std::optional<DecodeResult> decodeRaw(const DecodeRequest& request) {
  std::unique_ptr<OpenRaw> opened = openRaw(request.fd, request.cancelled);
  // A cancelled open may have been a raw's: it is never handed on to be read as a TIFF.
  if (!opened) {
    if (isCancelled(request)) return failed(request, DecodeFailure::cancelled);
    return std::nullopt;
  }
  LibRaw& raw = *opened->raw;
  if (!withinLimits(raw)) return failed(request, DecodeFailure::tooLarge);
  PictureSize fittedUpright = fitted(uprightSizeOf(raw), request);
  if (std::optional<DecodeResult> fromPreview = decodeFromPreview(raw, request, fittedUpright))
    return std::move(*fromPreview);
  if (isCancelled(request)) return failed(request, DecodeFailure::cancelled);
  return develop(*opened, request, fittedUpright);
}

bool estimateRawDecode(const DecodeRequest& request, std::optional<DecodeEstimate>& estimate) {
  estimate.reset();
  // Opened as isCameraRaw opens it, so that a cancelled request still tells a raw apart.
  std::unique_ptr<OpenRaw> opened = openRaw(request.fd, nullptr);
  if (!opened) return false;
  if (isCancelled(request)) return true;
  LibRaw& raw = *opened->raw;
  PictureSize fittedUpright = fitted(uprightSizeOf(raw), request);
  estimate = DecodeEstimate{0, fittedUpright.width, fittedUpright.height, false};
  // The larger of the two ways: whether the preview serves is known only once it is read.
  if (withinLimits(raw))
    estimate->peakBytes =
        developPeakBytes(raw, developsAtHalfSize(uprightSizeOf(raw), fittedUpright), fittedUpright);
  return true;
}

}  // namespace imaging
