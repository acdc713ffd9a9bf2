#include "platform/photos/photolib/media_probe.h"

#include <fcntl.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstring>

#include "platform/photos/photolib/date_text.h"
#include "platform/photos/vips_runtime.h"

namespace photos {
namespace {

// libvips shows an EXIF field as "value (value, type, count, bytes)"; this keeps the value.
std::string exifField(VipsImage* image, const char* name) {
  const char* text = nullptr;
  if (vips_image_get_typeof(image, name) == 0 || vips_image_get_string(image, name, &text) != 0 ||
      !text)
    return {};
  std::string value(text);
  if (auto cut = value.find(" ("); cut != std::string::npos) value.resize(cut);
  return value;
}

std::optional<Seconds> exifCaptureDate(VipsImage* image) {
  for (const char* which : {"Original", "Digitized"}) {
    std::string base = std::string("exif-ifd2-DateTime") + which;
    std::string date = exifField(image, base.c_str());
    if (date.empty()) continue;
    std::string sub = exifField(image, (std::string("exif-ifd2-SubSecTime") + which).c_str());
    std::string offset = exifField(image, (std::string("exif-ifd2-OffsetTime") + which).c_str());
    if (auto seconds = parseExifDate(date, sub, offset)) return seconds;
  }
  return std::nullopt;
}

// Reads the image header through a descriptor, so no character of the path is taken for
// libvips load options.
bool probeImage(const std::string& path, MediaProbe& probe) {
  if (!startVips()) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  VipsSource* source = vips_source_new_from_descriptor(fd);
  if (!source) {
    ::close(fd);
    vips_error_clear();
    return false;
  }
  VipsImage* image = nullptr;
  if (vips_foreign_find_load_source(source))
    image = vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  bool ok = image != nullptr;
  if (ok) {
    probe.kind = MediaKind::image;
    probe.pixelWidth = vips_image_get_width(image);
    probe.pixelHeight = vips_image_get_height(image);
    int orientation = vips_image_get_orientation(image);
    if (orientation >= 5 && orientation <= 8) std::swap(probe.pixelWidth, probe.pixelHeight);
    probe.captureDate = exifCaptureDate(image);
    g_object_unref(image);
  }
  g_object_unref(source);
  ::close(fd);
  vips_error_clear();
  return ok;
}

bool startsWith(const unsigned char* bytes, std::size_t size, std::size_t at, const char* text) {
  std::size_t n = std::strlen(text);
  return at + n <= size && std::memcmp(bytes + at, text, n) == 0;
}

// Container signatures of movies; audio-only brands of the same containers excluded.
bool looksLikeMovie(const std::string& path) {
  unsigned char head[16] = {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  std::size_t n = got > 0 ? static_cast<std::size_t>(got) : 0;
  if (startsWith(head, n, 4, "ftyp")) {
    for (const char* audio : {"M4A ", "M4B ", "M4P ", "F4A ", "F4B "})
      if (startsWith(head, n, 8, audio)) return false;
    return true;
  }
  for (const char* atom : {"moov", "mdat", "wide", "free", "skip"})
    if (startsWith(head, n, 4, atom)) return true;
  if (startsWith(head, n, 0, "RIFF") && startsWith(head, n, 8, "AVI ")) return true;
  if (startsWith(head, n, 0, "\x1a\x45\xdf\xa3")) return true;        // Matroska, WebM
  if (n >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xba)
    return true;  // MPEG program stream
  return n >= 1 && head[0] == 0x47 && path.size() > 3 &&                 // MPEG transport stream
         (path.ends_with(".mts") || path.ends_with(".m2ts") || path.ends_with(".ts"));
}

}  // namespace

MediaProbe probeMedia(const std::string& path) {
  MediaProbe probe;
  if (probeImage(path, probe)) return probe;
  probe.kind = looksLikeMovie(path) ? MediaKind::movie : MediaKind::audio;
  return probe;
}

}  // namespace photos
