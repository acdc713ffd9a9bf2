/*
 * Decides whether a file is an image, a movie or audio by trying its content first and its name
 * last. probeMedia runs the steps in order and stops at the first match: probeImage, which also
 * fills in the size and capture date, then the signature check of looksLikeMovie, then the
 * extension lists. A file that matches none of them keeps the default kind, audio. Files that
 * cannot be opened take the same path, so no error is reported from here.
 */
#include "platform/photos/photolib/media_probe.h"

#include <fcntl.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>

#include "platform/imaging/decode.h"
#include "platform/photos/photolib/date_text.h"
#include "platform/support/unique_fd.h"

namespace photos {
namespace {

// libvips shows an EXIF field as "value (value, type, count, bytes)"; this keeps the value.
std::string exifField(VipsImage* image, const char* name) {
  const char* text = nullptr;
  // Testing for the field first keeps an absent one from adding to libvips' error log. An absent
  // or unreadable field gives an empty string.
  if (vips_image_get_typeof(image, name) == 0 || vips_image_get_string(image, name, &text) != 0 ||
      !text)
    return {};
  std::string value(text);
  if (auto cut = value.find(" ("); cut != std::string::npos) value.resize(cut);
  return value;
}

// Tries the original date, then the digitized one, each with the sub-second and offset fields of
// the same suffix, so parts of two timestamps are never mixed. A date that does not parse counts
// as absent.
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
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  imaging::ImageHandle image = imaging::openHeader(fd.get());
  if (!image) {
    // Second attempt when no header could be opened: it yields a size but no capture date, and no
    // orientation swap is applied to it.
    std::optional<imaging::PictureSize> size = imaging::uprightSize(fd.get());
    if (!size) return false;
    probe.kind = MediaKind::image;
    probe.pixelWidth = size->width;
    probe.pixelHeight = size->height;
    return true;
  }
  probe.kind = MediaKind::image;
  probe.pixelWidth = vips_image_get_width(image.get());
  probe.pixelHeight = vips_image_get_height(image.get());
  int orientation = vips_image_get_orientation(image.get());
  // EXIF orientations 5 to 8 include a quarter turn, so the upright size swaps the sides: 4000 x
  // 3000 with orientation 6 is reported as 3000 x 4000.
  if (orientation >= 5 && orientation <= 8) std::swap(probe.pixelWidth, probe.pixelHeight);
  probe.captureDate = exifCaptureDate(image.get());
  return true;
}

// Compares text at offset at, not only at the start. A match that would run past the bytes read is
// false, so short files need no check by the caller.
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
  // A failed or empty read gives zero bytes, which match no signature.
  std::size_t n = got > 0 ? static_cast<std::size_t>(got) : 0;
  // The first four bytes hold the box size, so the type stands at offset 4 and the major brand at
  // offset 8.
  if (startsWith(head, n, 4, "ftyp")) {
    for (const char* audio : {"M4A ", "M4B ", "M4P ", "F4A ", "F4B "})
      if (startsWith(head, n, 8, audio)) return false;
    return true;
  }
  // QuickTime files may lack an ftyp box and begin directly with one of these atoms.
  for (const char* atom : {"moov", "mdat", "wide", "free", "skip"})
    if (startsWith(head, n, 4, atom)) return true;
  // RIFF also wraps WAV and WebP, so the form type at offset 8 has to match too.
  if (startsWith(head, n, 0, "RIFF") && startsWith(head, n, 8, "AVI ")) return true;
  if (startsWith(head, n, 0, "\x1a\x45\xdf\xa3")) return true;  // Matroska, WebM
  if (n >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xba)
    return true;                                          // MPEG program stream
  // 0x47 is a single byte, the letter G, and far too common as proof, so the file name must agree.
  return n >= 1 && head[0] == 0x47 && path.size() > 3 &&  // MPEG transport stream
         (path.ends_with(".mts") || path.ends_with(".m2ts") || path.ends_with(".ts"));
}

std::string lowerExtension(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "/a.b/c" has no extension, while "/a/IMG.JPG"
  // gives "jpg".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool oneOf(const std::string& ext, std::initializer_list<const char*> list) {
  for (const char* e : list)
    if (ext == e) return true;
  return false;
}

}  // namespace

MediaProbe probeMedia(const std::string& path) {
  MediaProbe probe;
  // Images go first because only this step fills in size and date; a kind set further down leaves
  // the size at 0 x 0 and the date empty.
  if (probeImage(path, probe)) return probe;
  if (looksLikeMovie(path)) {
    probe.kind = MediaKind::movie;
    return probe;
  }
  std::string ext = lowerExtension(path);
  if (oneOf(ext, {"jpg", "jpeg", "heic", "heif", "png", "gif", "tif", "tiff", "webp", "avif", "bmp",
                  "dng", "cr2", "cr3", "nef", "arw", "raf", "orf", "rw2"}))
    probe.kind = MediaKind::image;
  else if (oneOf(ext, {"mov", "mp4", "m4v", "avi", "mkv", "webm", "3gp", "mts", "m2ts"}))
    probe.kind = MediaKind::movie;
  return probe;
}

}  // namespace photos
