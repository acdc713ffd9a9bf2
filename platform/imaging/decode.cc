#include "platform/imaging/decode.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/imaging/colour.h"
#include "platform/imaging/declared_colour.h"
#include "platform/imaging/decode_budget.h"
#include "platform/imaging/ffmpeg_still.h"
#include "platform/imaging/file_source.h"
#include "platform/imaging/hdr_tone_map.h"
#include "platform/imaging/heif_colour.h"
#include "platform/imaging/heif_decode.h"
#include "platform/imaging/held_picture.h"
#include "platform/imaging/loader_memory.h"
#include "platform/imaging/raw_decode.h"
#include "platform/imaging/runtime.h"

namespace imaging {
namespace {

constexpr int kBytesPerPixel = 4;
// What an FFmpeg still decode reserves when its header does not say: the formats that take
// this path are rare and small (BMP, TGA, icons, Netpbm).
constexpr std::size_t kUnsizedStillBytes = 64 << 20;
constexpr double kOpaque = 255.0;

using Size = PictureSize;

std::size_t bytesOf(Size size) {
  return static_cast<std::size_t>(size.width) * size.height * kBytesPerPixel;
}

// EXIF orientations 5 to 8 turn the picture a quarter: width and height trade places.
constexpr int kFirstQuarterTurn = 5;
constexpr int kLastOrientation = 8;
constexpr unsigned kMaxByte = 255;
constexpr unsigned kHalfByte = 127;

bool quarterTurned(int orientation) {
  return orientation >= kFirstQuarterTurn && orientation <= kLastOrientation;
}

// The flag is optional; a request without one never counts as cancelled.
bool isCancelled(const DecodeRequest& request) {
  return request.cancelled && request.cancelled->load();
}

// A cancelled evaluation ends in the same null as corrupt data, so the flag is asked here and wins
// over the reason passed in.
DecodeResult failed(const DecodeRequest& request, DecodeFailure why) {
  return {std::nullopt, isCancelled(request) ? DecodeFailure::cancelled : why};
}

// What the header says, read without decoding.
struct Header {
  Size stored;  // as the pixels are stored, before the orientation is applied
  int orientation = 1;
  bool heldWhole = false;  // the decoder keeps the whole image until its last pass
  bool jpeg = false;
  bool webp = false;
  bool heif = false;  // HEIC or AVIF
  bool png = false;
  bool hasProfile = false;
};

// The field is looked for first because libvips treats reading an absent one as an error.
bool isInterlaced(VipsImage* image) {
  int interlaced = 0;
  return vips_image_get_typeof(image, "interlaced") != 0 &&
         vips_image_get_int(image, "interlaced", &interlaced) == 0 && interlaced != 0;
}

// Only the start is compared, since libvips loader names can go on to say what they read from, as
// in jpegload_source.
bool loaderIs(VipsImage* image, const char* prefix) {
  const char* loader = nullptr;
  return vips_image_get_string(image, VIPS_META_LOADER, &loader) == 0 && loader &&
         std::strncmp(loader, prefix, std::strlen(prefix)) == 0;
}

// An AVIF sequence (animated AVIF) keeps its first frame as the primary image as well,
// which libvips' HEIF loader reads, though libvips 8.14 does not take the brand for one.
constexpr std::size_t kBrandEnd = 12;

bool isAvifSequence(VipsSource* source) {
  const unsigned char* head = vips_source_sniff(source, kBrandEnd);
  return head && std::memcmp(head + 4, "ftypavis", kBrandEnd - 4) == 0;
}

ImageHandle openLazily(VipsSource* source) {
  if (isAvifSequence(source)) {
    VipsImage* out = nullptr;
    if (vips_heifload_source(source, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                             VIPS_FAIL_ON_ERROR, nullptr) != 0)
      return nullptr;
    return ImageHandle(out);
  }
  if (!vips_foreign_find_load_source(source)) return nullptr;
  return ImageHandle(vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL,
                                                "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
}

Header readHeader(VipsImage* image) {
  Header header;
  header.stored = {vips_image_get_width(image), vips_image_get_height(image)};
  header.orientation = vips_image_get_orientation(image);
  header.jpeg = loaderIs(image, "jpegload");
  header.webp = loaderIs(image, "webpload");
  header.heif = loaderIs(image, "heifload");
  header.png = loaderIs(image, "pngload");
  header.hasProfile = vips_image_get_typeof(image, VIPS_META_ICC_NAME) != 0;
  header.heldWhole = isInterlaced(image) || loaderIs(image, "gifload");
  return header;
}

// The product is taken in 64 bits: 50000 x 50000 is 2.5 billion, past an int. Pictures the decoder
// keeps whole have a pixel limit of their own, because reading them in strips does not bound their
// memory.
bool withinLimits(const Header& header) {
  std::int64_t width = header.stored.width, height = header.stored.height;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
  return width * height <= (header.heldWhole ? kMaxHeldWholePixels : kMaxPixels);
}

Size upright(const Header& header) {
  if (!quarterTurned(header.orientation)) return header.stored;
  return {header.stored.height, header.stored.width};
}

// Undoes upright: the loader and the thumbnail step work in the file's own axes, so the box has to
// be turned back for them.
Size stored(Size uprightSize, int orientation) {
  if (!quarterTurned(orientation)) return uprightSize;
  return {uprightSize.height, uprightSize.width};
}

// The largest power-of-two reduction libjpeg can apply that keeps at least the box.
int jpegShrinkFactor(Size image, Size box) {
  // 4000 x 3000 for a box of 800 x 600 gives 5, so the factor is 4 and libjpeg delivers 1000 x 750
  // for the thumbnail step to finish.
  double shrink = std::min(static_cast<double>(image.width) / box.width,
                           static_cast<double>(image.height) / box.height);
  for (int factor : {8, 4, 2})
    if (factor <= shrink) return factor;
  return 1;
}

// How far the loader itself shrinks while it decodes: libjpeg by a power of two, libwebp
// by any factor; other loaders decode at full size.
struct LoadShrink {
  int jpegFactor = 1;
  double webpScale = 1;
};

LoadShrink loadShrinkFor(const Header& header, Size box) {
  LoadShrink shrink;
  if (header.jpeg) shrink.jpegFactor = jpegShrinkFactor(header.stored, box);
  if (header.webp) {
    // The side that shrinks less decides, so neither falls short of the box by more than rounding.
    // 4000 x 3000 for 800 x 600 loads at a scale of 0.2.
    double reduce = std::min(static_cast<double>(header.stored.width) / box.width,
                             static_cast<double>(header.stored.height) / box.height);
    shrink.webpScale = 1 / std::max(1.0, reduce);
  }
  return shrink;
}

ImageHandle openForDecoding(VipsSource* source, const Header& header, const LoadShrink& shrink) {
  VipsImage* out = nullptr;
  int result = 0;
  if (header.jpeg) {
    result = vips_jpegload_source(source, &out, "shrink", shrink.jpegFactor, "access",
                                  VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
  } else if (header.webp) {
    result = vips_webpload_source(source, &out, "scale", shrink.webpScale, "access",
                                  VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
  } else if (header.heif) {  // by name, for the AVIF sequences libvips does not sniff
    result = vips_heifload_source(source, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                  VIPS_FAIL_ON_ERROR, nullptr);
  } else {
    out = vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                     VIPS_FAIL_ON_ERROR, nullptr);
    result = out ? 0 : -1;
  }
  return result == 0 ? ImageHandle(out) : nullptr;
}

// The file is read a second time to decode it: it must still declare the size that was
// checked, or a file rewritten in between could bring a bomb past the limits.
bool stillTheCheckedPicture(VipsImage* image, const Header& header, const LoadShrink& shrink) {
  int width = vips_image_get_width(image), height = vips_image_get_height(image);
  if (header.jpeg) {
    // libjpeg rounds a shrunk side up; libvips 8.14 drops the last partial block.
    int f = shrink.jpegFactor;
    auto shrunk = [f](int side, int got) { return got == side / f || got == (side + f - 1) / f; };
    return shrunk(header.stored.width, width) && shrunk(header.stored.height, height);
  }
  if (header.webp) {
    return std::abs(width - header.stored.width * shrink.webpScale) <= 1 &&
           std::abs(height - header.stored.height * shrink.webpScale) <= 1;
  }
  return width == header.stored.width && height == header.stored.height;
}

// Decoded and shrunk to the box (or, with allowLarger, only as far as the loader shrinks),
// still in its stored orientation.
// An HDR picture keeps all its bits until it is tone-mapped: libvips' thumbnail would take
// an embedded profile as a reason to make 8-bit sRGB of it.
bool withoutProfile(ImageHandle& image) {
  if (!apply(image, [](VipsImage* in, VipsImage** out) { return vips_copy(in, out, nullptr); }))
    return false;
  vips_image_remove(image.get(), VIPS_META_ICC_NAME);
  return true;
}

ImageHandle loadShrunk(VipsSource* source, const Header& header, Size box, bool allowLarger,
                       bool hdr) {
  LoadShrink shrink = loadShrinkFor(header, box);
  ImageHandle image = openForDecoding(source, header, shrink);
  if (!image || !stillTheCheckedPicture(image.get(), header, shrink)) return nullptr;
  if (hdr && !withoutProfile(image)) return nullptr;
  if (allowLarger && header.jpeg && shrink.jpegFactor > 1) return image;
  // The orientation is applied later, on the pixels in memory. The box is the picture's
  // own shape rounded to whole pixels: fitting into it again would lose a few pixels across
  // a panorama (6000 x 400 into 320 x 21 gives 315 x 21), so the size is forced.
  if (!apply(image, [box](VipsImage* in, VipsImage** out) {
        return vips_thumbnail_image(in, out, box.width, "height", box.height, "size",
                                    VIPS_SIZE_FORCE, "no_rotate", TRUE, nullptr);
      }))
    return nullptr;
  return image;
}

// 8-bit sRGB with an alpha band.
bool toRgba8(ImageHandle& image) {
  // Has to come before the cast, which clips instead of rescaling: a 16-bit 32768 cast first would
  // become 255, not a middle grey.
  if (!toSrgbInterpretation(image)) return false;
  if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR &&
      !apply(image,
             [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); }))
    return false;
  int bands = vips_image_get_bands(image.get());
  // Bands past the fourth are dropped. The count read above is not updated, so the step for three
  // bands does not run after this one.
  if (bands > kBytesPerPixel && !apply(image, [](VipsImage* in, VipsImage** out) {
        return vips_extract_band(in, out, 0, "n", kBytesPerPixel, nullptr);
      }))
    return false;
  if (bands == 3 && !apply(image, [](VipsImage* in, VipsImage** out) {
        return vips_bandjoin_const1(in, out, kOpaque, nullptr);
      }))
    return false;
  // An image with one or two bands left is refused here, because the later steps address four
  // bytes a pixel.
  return vips_image_get_bands(image.get()) == kBytesPerPixel;
}

// libvips calls this repeatedly while it computes. Setting kill makes the run fail, so evaluate
// returns null.
void killWhenCancelled(VipsImage* image, VipsProgress*, void* flag) {
  if (static_cast<const std::atomic<bool>*>(flag)->load()) vips_image_set_kill(image, TRUE);
}

// Runs the pipeline: this is where the pixels are decoded, and where corrupt data fails.
// Through libvips' own sink: evaluating strip by strip on the calling thread instead held
// about a third more memory across a movie's decodes.
Pixels evaluate(VipsImage* image, const std::atomic<bool>* cancelled) {
  if (cancelled) {
    // libvips emits eval only for images with progress turned on. The handler reads the flag until
    // the run ends, so the flag has to live that long; the const_cast only satisfies the signal's
    // signature.
    vips_image_set_progress(image, TRUE);
    g_signal_connect(image, "eval", G_CALLBACK(killWhenCancelled),
                     const_cast<std::atomic<bool>*>(cancelled));
  }
  std::size_t size = 0;
  Pixels pixels(static_cast<std::uint8_t*>(vips_image_write_to_memory(image, &size)));
  // Guards the later loops, which trust width x height x 4 to be the length of the buffer.
  std::size_t expected = static_cast<std::size_t>(vips_image_get_width(image)) *
                         vips_image_get_height(image) * kBytesPerPixel;
  if (!pixels || size != expected) return nullptr;
  return pixels;
}

// Applies the orientation to pixels already in memory: a turn needs random access, which
// a sequential decode does not give.
bool turnUpright(Pixels& pixels, Size& size, int orientation) {
  if (orientation <= 1 || orientation > kLastOrientation) return true;
  std::size_t bytes = static_cast<std::size_t>(size.width) * size.height * kBytesPerPixel;
  Pixels next;
  {
    // These images borrow the pixels: they go before the pixels they borrow are freed.
    ImageHandle held(vips_image_new_from_memory(pixels.get(), bytes, size.width, size.height,
                                                kBytesPerPixel, VIPS_FORMAT_UCHAR));
    if (!held) return false;
    vips_image_set_int(held.get(), VIPS_META_ORIENTATION, orientation);
    VipsImage* turned = nullptr;
    if (vips_autorot(held.get(), &turned, nullptr) != 0) return false;
    ImageHandle result(turned);
    next = evaluate(result.get(), nullptr);
    if (!next) return false;
    size = {vips_image_get_width(result.get()), vips_image_get_height(result.get())};
  }
  pixels = std::move(next);
  return true;
}

void toBgraPremultiplied(std::uint8_t* pixels, std::size_t count) {
  for (std::uint8_t* p = pixels; count > 0; --count, p += kBytesPerPixel) {
    unsigned a = p[3];
    unsigned r = p[0], g = p[1], b = p[2];
    if (a != kMaxByte) {
      // Adding 127 rounds the division to nearest: 150 at alpha 129 is (19350 + 127) / 255 = 76,
      // where plain division gives 75. Opaque pixels skip this and only trade red and blue.
      r = (r * a + kHalfByte) / kMaxByte;
      g = (g * a + kHalfByte) / kMaxByte;
      b = (b * a + kHalfByte) / kMaxByte;
    }
    p[0] = static_cast<std::uint8_t>(b);
    p[1] = static_cast<std::uint8_t>(g);
    p[2] = static_cast<std::uint8_t>(r);
  }
}

DecodedImage finish(Pixels pixels, Size size, Size fittedSize, const DecodeRequest& request) {
  // Has to follow the colour conversion, which expects red first and colours not yet multiplied by
  // alpha.
  if (request.layout == PixelLayout::bgraPremultiplied)
    toBgraPremultiplied(pixels.get(), static_cast<std::size_t>(size.width) * size.height);
  DecodedImage image;
  image.width = size.width;
  image.height = size.height;
  image.stride = static_cast<std::size_t>(size.width) * kBytesPerPixel;
  image.layout = request.layout;
  // With allowLarger the pixels can exceed the fitted size, so both are reported: a 4000 x 3000
  // JPEG for 800 x 600 comes back as 1000 x 750 with a fitted size of 800 x 600.
  image.fittedWidth = request.allowLarger ? fittedSize.width : size.width;
  image.fittedHeight = request.allowLarger ? fittedSize.height : size.height;
  image.pixels = std::move(pixels);
  return image;
}

// The formats libvips reads only through loaders it does not trust (BMP, TGA, ...), through
// FFmpeg's image decoders. They hold the whole picture, and come upright and in sRGB.
// An FFmpeg still decode within the process's budget; nothing, and why, otherwise.
std::optional<StillPixels> decodeStillInBudget(int fd, const std::atomic<bool>* cancelled,
                                               DecodeFailure& why) {
  std::size_t held = jpeg2000DecodeBytes(fd).value_or(kUnsizedStillBytes);
  why = DecodeFailure::tooLarge;
  if (held > processDecodeBudget().capacity()) return std::nullopt;
  BudgetShare share(processDecodeBudget(), held, cancelled);
  why = share.held() ? DecodeFailure::unreadable : DecodeFailure::cancelled;
  if (!share.held()) return std::nullopt;
  std::optional<StillPixels> still =
      decodeStill(fd, {kMaxHeldWholePixels, static_cast<int>(kMaxSide)});
  // A tiled JPEG 2000 leaves its many small records free in this thread's allocation
  // arena, out of the budget's reach: they go back to the system before the share does.
  if (held > kUnsizedStillBytes) malloc_trim(0);
  return still;
}

DecodeResult decodeWithFfmpeg(const DecodeRequest& request) {
  DecodeFailure why = DecodeFailure::unreadable;
  std::optional<StillPixels> still = decodeStillInBudget(request.fd, request.cancelled, why);
  if (!still) return failed(request, why);
  if (isCancelled(request)) return failed(request, DecodeFailure::cancelled);
  return decodeHeldPicture(request, *still);
}

// The upright size to resample to inside the decoding pipeline, when the caller asked for
// one and the colours that follow the decode stay as they are: no colour conversion and
// nothing to premultiply. Every band is resampled alike, so their order does not matter.
// A photo that is turned upright afterwards is resampled as stored, then turned.
std::optional<PictureSize> resampleOnTheWay(const DecodeRequest& request,
                                            const std::string& profile, bool opaque,
                                            Size fittedSize) {
  if (!request.resampleTo || !opaque || !profile.empty()) return std::nullopt;
  // The caller is asked in upright axes and answers in them; decodeWithVips turns the answer to
  // the stored axes.
  std::optional<PictureSize> target = request.resampleTo({fittedSize.width, fittedSize.height});
  // An unusable size counts as no wish at all, and the decode goes on at its usual size.
  if (target && (target->width <= 0 || target->height <= 0)) return std::nullopt;
  return target;
}

// The size of the pixels a decode makes, before any turn: shrunk by the loader only, or
// to the box, or resampled to the caller's size on the way.
Size decodedSize(const Header& header, Size fittedSize, const DecodeRequest& request,
                 const std::optional<PictureSize>& target, const std::optional<HeifPlan>& heif) {
  if (target) return {target->width, target->height};
  Size box = stored(fittedSize, header.orientation);
  LoadShrink shrink = loadShrinkFor(header, box);
  int f = 1;
  if (request.allowLarger && header.jpeg) f = shrink.jpegFactor;
  if (request.allowLarger && heif && heif->grid)
    f = gridLoadShrink(*heif->grid, box.width, box.height);
  if (f > 1) return {(header.stored.width + f - 1) / f, (header.stored.height + f - 1) / f};
  return box;
}

// What the loader keeps beside the pixels it hands on: a HEIF picture's planes, a
// progressive JPEG's coefficients, a whole interlaced picture.
std::size_t loaderHeldBytes(const DecodeRequest& request, const Header& header,
                            const std::optional<HeifPlan>& heif) {
  if (heif) return heif->heldBytes;
  if (header.jpeg && header.heldWhole)
    return progressiveJpegCoefficientBytes(request.fd).value_or(bytesOf(header.stored));
  return header.heldWhole || header.heif ? bytesOf(header.stored) : 0;
}

std::size_t peakBytesOf(std::size_t loaderHeld, Size decoded) {
  return 2 * bytesOf(decoded) + loaderHeld;
}

// A HEIF picture's nclx colours, from the file libheif already has open for its decode.
std::string heifProfileOf(const DecodeRequest& request, const std::optional<HeifPlan>& heif) {
  return heif ? heifColourProfile(heif->picture.get()) : heifColourProfile(request.fd);
}

// As decodeWithVips finds them, from the header alone.
std::string profileFromHeader(const DecodeRequest& request, const Header& header, VipsImage* image,
                              const std::optional<HeifPlan>& heif) {
  std::string profile = profileToConvert(image);
  if (header.hasProfile) return profile;
  if (header.heif) profile = heifProfileOf(request, heif);
  if (header.png) profile = pngChunkProfile(request.fd, vips_image_get_bands(image) < 3);
  if (profile.empty()) profile = exifColourProfile(image);
  return profile;
}

// PQ or HLG, as the HEIF's nclx box or the ICC profile declares it.
std::optional<HdrSignal> hdrSignalOf(const DecodeRequest& request, const Header& header,
                                     VipsImage* image, const std::optional<HeifPlan>& heif) {
  if (header.hasProfile) return iccHdrSignal(image);
  if (!header.heif) return std::nullopt;
  return heif ? heifHdrSignal(heif->picture.get()) : heifHdrSignal(request.fd);
}

// HEIF pictures go through libheif directly where it reads them (heif_decode.h).
std::optional<HeifPlan> heifPlanFor(const DecodeRequest& request, const Header& header,
                                    Size fittedSize) {
  if (!header.heif) return std::nullopt;
  Size box = stored(fittedSize, header.orientation);
  return planHeifDecode(request.fd, box.width, box.height);
}

// A grid comes as stored, before its rotation, which is then applied as an EXIF orientation
// would be: on the small picture in memory.
Header asDecoded(Header header, const std::optional<HeifPlan>& heif) {
  if (!heif || !heif->grid) return header;
  constexpr int kOrientationOfTurns[] = {1, 8, 3, 6};  // anticlockwise quarter turns
  header.orientation = kOrientationOfTurns[heif->grid->quarterTurns & 3];
  header.stored = {heif->grid->width, heif->grid->height};
  return header;
}

DecodeEstimate estimateFor(const DecodeRequest& request, const Header& header, VipsImage* lazy,
                           const std::optional<HeifPlan>& heif, Size fittedSize) {
  std::string profile =
      heif && heif->srgbAsDecoded ? std::string() : profileFromHeader(request, header, lazy, heif);
  std::optional<PictureSize> target =
      resampleOnTheWay(request, profile, !vips_image_hasalpha(lazy), fittedSize);
  std::size_t peak = peakBytesOf(loaderHeldBytes(request, header, heif),
                                 decodedSize(header, fittedSize, request, target, heif));
  return {peak, fittedSize.width, fittedSize.height, target.has_value()};
}

ImageHandle loadForBox(const DecodeRequest& request, const Header& header, Size box,
                       std::optional<HeifPlan>& heif, bool hdr) {
  if (heif)
    return decodeHeifToBox(*heif, box.width, box.height, request.allowLarger, request.cancelled);
  SourceHandle source = openFileSource(request.fd, request.cancelled);
  return source ? loadShrunk(source.get(), header, box, request.allowLarger, hdr) : nullptr;
}

DecodeResult decodeWithVips(const DecodeRequest& request, VipsImage* lazy) {
  Header header = readHeader(lazy);
  if (!withinLimits(header)) return failed(request, DecodeFailure::tooLarge);
  Size fittedSize = fitted(upright(header), request);
  std::optional<HeifPlan> heif = heifPlanFor(request, header, fittedSize);
  header = asDecoded(header, heif);
  std::optional<HdrSignal> hdr = hdrSignalOf(request, header, lazy, heif);
  std::size_t peak = estimateFor(request, header, lazy, heif, fittedSize).peakBytes;
  if (peak > processDecodeBudget().capacity()) return failed(request, DecodeFailure::tooLarge);
  BudgetShare share(processDecodeBudget(), peak, request.cancelled);
  if (!share.held()) return failed(request, DecodeFailure::cancelled);
  ImageHandle image =
      loadForBox(request, header, stored(fittedSize, header.orientation), heif, hdr.has_value());
  if (!image) return failed(request, DecodeFailure::unreadable);
  if (hdr && !toneMapToSdr(image, *hdr)) return failed(request, DecodeFailure::unreadable);
  // Colours are converted on the decoded (shrunk) pixels, with a transform built once.
  std::string profile = hdr ? std::string() : profileFromHeader(request, header, image.get(), heif);
  bool opaque = !vips_image_hasalpha(image.get());
  if (!toRgba8(image)) return failed(request, DecodeFailure::unreadable);
  std::optional<PictureSize> target = resampleOnTheWay(request, profile, opaque, fittedSize);
  if (target) {
    Size asStored = stored({target->width, target->height}, header.orientation);
    if (!resampleExactly(image, asStored.width, asStored.height))
      return failed(request, DecodeFailure::unreadable);
  }
  Pixels pixels = evaluate(image.get(), request.cancelled);
  Size size{vips_image_get_width(image.get()), vips_image_get_height(image.get())};
  image.reset();
  if (!pixels || !turnUpright(pixels, size, header.orientation))
    return failed(request, DecodeFailure::unreadable);
  if (heif && !hdr && !heif->matchAfterResampling.empty()) profile = heif->matchAfterResampling;
  if (!profile.empty())
    convertToSrgb(pixels.get(), static_cast<std::size_t>(size.width) * size.height, profile);
  DecodedImage decoded = finish(std::move(pixels), size, fittedSize, request);
  decoded.peakBytes = peak;
  if (target) {
    decoded.fittedWidth = fittedSize.width;
    decoded.fittedHeight = fittedSize.height;
    decoded.resampled = true;
  }
  return {std::move(decoded), DecodeFailure::unreadable};
}

DecodeResult decodeAny(const DecodeRequest& request) {
  if (std::optional<DecodeResult> raw = decodeRaw(request)) return std::move(*raw);
  SourceHandle headerSource = openFileSource(request.fd, request.cancelled);
  if (!headerSource) return failed(request, DecodeFailure::unreadable);
  ImageHandle lazy = openLazily(headerSource.get());
  if (lazy) return decodeWithVips(request, lazy.get());
  vips_error_clear();
  return decodeWithFfmpeg(request);
}

// openHeader for a file already found not to be a camera raw.
ImageHandle openHeaderOfNonRaw(int fd) {
  if (!start()) return nullptr;
  SourceHandle source = openFileSource(fd, nullptr);
  ImageHandle image = source ? openLazily(source.get()) : nullptr;
  vips_error_clear();
  return image;
}

}  // namespace

PictureSize fitted(PictureSize image, const DecodeRequest& request) {
  double across = static_cast<double>(request.maxWidth) / image.width;
  double down = static_cast<double>(request.maxHeight) / image.height;
  double scale = std::min(1.0, request.aspectFit ? std::min(across, down) : std::max(across, down));
  return {std::max(1, static_cast<int>(std::lround(image.width * scale))),
          std::max(1, static_cast<int>(std::lround(image.height * scale)))};
}

DecodeResult decodeHeldPicture(const DecodeRequest& request, const StillPixels& held) {
  if (isCancelled(request)) return failed(request, DecodeFailure::cancelled);
  Size size{held.width, held.height};
  ImageHandle image(vips_image_new_from_memory(const_cast<std::uint8_t*>(held.rgba.data()),
                                               held.rgba.size(), size.width, size.height,
                                               kBytesPerPixel, VIPS_FORMAT_UCHAR));
  if (!image) return failed(request, DecodeFailure::unreadable);
  image->Type = VIPS_INTERPRETATION_sRGB;
  // An opaque picture is resampled without its alpha band, which libvips would otherwise
  // premultiply in floating point first.
  if (!held.hasAlpha && !apply(image, [](VipsImage* in, VipsImage** out) {
        return vips_extract_band(in, out, 0, "n", 3, nullptr);
      }))
    return failed(request, DecodeFailure::unreadable);
  // Resampled straight to the fitted size: libvips' thumbnail of a picture in memory takes
  // three times as long for the same Lanczos result.
  Size fittedSize = fitted(size, request);
  bool resized = (fittedSize.width == size.width && fittedSize.height == size.height) ||
                 resampleExactly(image, fittedSize.width, fittedSize.height);
  if (!resized || !toRgba8(image)) return failed(request, DecodeFailure::unreadable);
  Pixels pixels = evaluate(image.get(), request.cancelled);
  size = {vips_image_get_width(image.get()), vips_image_get_height(image.get())};
  if (!pixels) return failed(request, DecodeFailure::unreadable);
  DecodedImage decoded = finish(std::move(pixels), size, size, request);
  decoded.peakBytes = held.rgba.size() + 2 * bytesOf(size);
  return {std::move(decoded), DecodeFailure::unreadable};
}

DecodeResult decode(const DecodeRequest& request) {
  // A box side of 0 has to be refused here, since fitted would raise the result to 1 pixel and the
  // decode would go ahead.
  if (!start() || request.maxWidth <= 0 || request.maxHeight <= 0)
    return {std::nullopt, DecodeFailure::unreadable};
  if (isCancelled(request)) return {std::nullopt, DecodeFailure::cancelled};
  DecodeResult result = decodeAny(request);
  vips_error_clear();
  // Frees what libvips keeps for the calling thread. This can happen only now, when decodeAny has
  // released its images; the result holds plain memory.
  vips_thread_shutdown();
  return result;
}

bool resampleExactly(ImageHandle& image, int width, int height) {
  int from = vips_image_get_width(image.get()), fromHeight = vips_image_get_height(image.get());
  if (width <= 0 || height <= 0 || from <= 0 || fromHeight <= 0) return false;
  bool done = apply(image, [&](VipsImage* in, VipsImage** out) {
    // Each axis has its own scale, so a target whose proportions are slightly off is still met on
    // both sides.
    return vips_resize(in, out, static_cast<double>(width) / from, "vscale",
                       static_cast<double>(height) / fromHeight, "kernel", VIPS_KERNEL_LANCZOS3,
                       nullptr);
  });
  if (!done) vips_error_clear();
  // libvips rounds the output size itself, so a result that is a pixel off is reported as a
  // failure.
  return done && vips_image_get_width(image.get()) == width &&
         vips_image_get_height(image.get()) == height;
}

std::optional<DecodeEstimate> estimateDecode(const DecodeRequest& request) {
  if (request.maxWidth <= 0 || request.maxHeight <= 0) return std::nullopt;
  std::optional<DecodeEstimate> estimate;
  if (estimateRawDecode(request, estimate)) return estimate;
  ImageHandle lazy = openHeaderOfNonRaw(request.fd);
  if (lazy) {
    Header header = readHeader(lazy.get());
    Size fittedSize = fitted(upright(header), request);
    estimate = DecodeEstimate{0, fittedSize.width, fittedSize.height, false};
    if (withinLimits(header)) {  // otherwise refused from the header, holding nothing
      std::optional<HeifPlan> heif = heifPlanFor(request, header, fittedSize);
      estimate = estimateFor(request, asDecoded(header, heif), lazy.get(), heif, fittedSize);
    }
  }
  vips_error_clear();
  vips_thread_shutdown();
  return estimate;
}

std::optional<PictureSize> uprightSize(int fd) {
  if (std::optional<RawHeader> raw = readRawHeader(fd)) return raw->upright;
  if (ImageHandle header = openHeaderOfNonRaw(fd)) {
    Size size = upright(readHeader(header.get()));
    return PictureSize{size.width, size.height};
  }
  DecodeFailure why = DecodeFailure::unreadable;
  std::optional<StillPixels> still = decodeStillInBudget(fd, nullptr, why);
  if (!still) return std::nullopt;
  return PictureSize{still->width, still->height};
}

namespace {

std::string megapixels(std::int64_t pixels) {
  constexpr std::int64_t kMega = 1'000'000;
  return std::to_string(pixels / kMega) + " megapixels";
}

std::string limitOf(Size size, bool heldWhole) {
  std::int64_t width = size.width, height = size.height;
  if (width > kMaxSide || height > kMaxSide) return std::to_string(kMaxSide) + " pixels a side";
  std::int64_t most = heldWhole ? kMaxHeldWholePixels : kMaxPixels;
  if (width * height > most) return megapixels(most) + (heldWhole ? " in this format" : "");
  return {};
}

}  // namespace

std::string limitExceeded(int fd) {
  if (std::optional<RawHeader> raw = readRawHeader(fd))
    return limitOf({raw->upright.width, raw->upright.height}, true);
  ImageHandle lazy = openHeaderOfNonRaw(fd);
  if (!lazy) return {};
  Header header = readHeader(lazy.get());
  return withinLimits(header) ? std::string() : limitOf(header.stored, header.heldWhole);
}

ImageHandle openHeader(int fd) {
  if (!start() || isCameraRaw(fd)) return nullptr;
  return openHeaderOfNonRaw(fd);
}

}  // namespace imaging
