// The photo work photolib's import asks of the platform: a photo's header and the picture
// its preview is made from, both through the imaging module.
#include <vips/vips.h>

#include <utility>

#include "photolib/library.h"
#include "platform/imaging/decode.h"
#include "platform/imaging/raw_decode.h"
#include "platform/imaging/runtime.h"
#include "platform/photos/preview_cache.h"

namespace photos {
namespace {

// libvips shows an EXIF field as "value (value, type, count, bytes)"; this keeps the value.
std::string exifField(VipsImage* image, const std::string& name) {
  const char* text = nullptr;
  if (vips_image_get_typeof(image, name.c_str()) == 0 ||
      vips_image_get_string(image, name.c_str(), &text) != 0 || !text)
    return {};
  std::string value(text);
  if (auto cut = value.find(" ("); cut != std::string::npos) value.resize(cut);
  return value;
}

std::vector<ExifDate> exifCaptureDates(VipsImage* image) {
  std::vector<ExifDate> dates;
  for (const char* which : {"Original", "Digitized"}) {
    ExifDate date{exifField(image, std::string("exif-ifd2-DateTime") + which),
                  exifField(image, std::string("exif-ifd2-SubSecTime") + which),
                  exifField(image, std::string("exif-ifd2-OffsetTime") + which)};
    if (!date.date.empty()) dates.push_back(std::move(date));
  }
  return dates;
}

}  // namespace

// Formats libvips does not read safely are sized by the imaging module's other decoders;
// a camera raw by LibRaw, which reads its capture date too.
std::optional<PhotoHeader> readPhotoHeader(int fd) {
  PhotoHeader header;
  if (std::optional<imaging::RawHeader> raw = imaging::readRawHeader(fd)) {
    header.pixelWidth = raw->upright.width;
    header.pixelHeight = raw->upright.height;
    if (!raw->captureDate.empty()) header.captureDates.push_back({raw->captureDate, {}, {}});
    header.beyondLimit = imaging::limitExceeded(fd);
    return header;
  }
  imaging::ImageHandle image = imaging::openHeader(fd);
  if (!image) {
    std::optional<imaging::PictureSize> size = imaging::uprightSize(fd);
    if (!size || size->width <= 0 || size->height <= 0) return std::nullopt;
    header.pixelWidth = size->width;
    header.pixelHeight = size->height;
    return header;
  }
  header.pixelWidth = vips_image_get_width(image.get());
  header.pixelHeight = vips_image_get_height(image.get());
  if (header.pixelWidth <= 0 || header.pixelHeight <= 0) return std::nullopt;
  // EXIF orientations 5 to 8 turn the picture a quarter, so width and height swap.
  constexpr int firstQuarterTurn = 5, lastQuarterTurn = 8;
  int orientation = vips_image_get_orientation(image.get());
  if (orientation >= firstQuarterTurn && orientation <= lastQuarterTurn)
    std::swap(header.pixelWidth, header.pixelHeight);
  header.captureDates = exifCaptureDates(image.get());
  header.beyondLimit = imaging::limitExceeded(fd);
  return header;
}

std::shared_ptr<const Image> decodePreviewPicture(int fd) { return decodeForPreview(fd); }

void silenceLibraryLogging() { imaging::silenceLibraryLogging(); }

}  // namespace photos
