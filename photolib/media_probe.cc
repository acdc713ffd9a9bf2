#include "photolib/media_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "photolib/date_text.h"
#include "photolib/library.h"

namespace photos {
namespace {

std::optional<Seconds> exifCaptureDate(const std::vector<ExifDate>& dates) {
  for (const ExifDate& date : dates)
    if (auto seconds = parseExifDate(date.date, date.subSeconds, date.offset)) return seconds;
  return std::nullopt;
}

bool probeImage(int fd, MediaProbe& probe) {
  std::optional<PhotoHeader> header = readPhotoHeader(fd);
  if (!header) return false;
  probe.kind = MediaKind::image;
  probe.pixelWidth = header->pixelWidth;
  probe.pixelHeight = header->pixelHeight;
  probe.captureDate = exifCaptureDate(header->captureDates);
  probe.beyondLimit = header->beyondLimit;
  return true;
}

struct Head {
  // Enough for two transport stream packets' sync bytes.
  unsigned char bytes[200] = {};  // NOLINT(readability-magic-numbers)
  std::size_t size = 0;
  bool at(std::size_t offset, const char* text) const {
    std::size_t n = std::strlen(text);
    return offset + n <= size && std::memcmp(bytes + offset, text, n) == 0;
  }
  bool anyAt(std::size_t offset, std::initializer_list<const char*> texts) const {
    for (const char* text : texts)
      if (at(offset, text)) return true;
    return false;
  }
};

Head readHead(int fd) {
  Head head;
  ssize_t got;
  do {
    got = ::pread(fd, head.bytes, sizeof head.bytes, 0);
  } while (got < 0 && errno == EINTR);
  head.size = got > 0 ? static_cast<std::size_t>(got) : 0;
  return head;
}

// Brands of the ISO container that hold audio or still images, not movies.
const std::initializer_list<const char*> audioBrands = {"M4A ", "M4B ", "M4P ", "F4A ", "F4B "};
const std::initializer_list<const char*> imageBrands = {"heic", "heix", "heim", "heis", "hevc",
                                                        "hevx", "mif1", "msf1", "avif", "avis"};

// MPEG program stream pack header; transport stream packets of 188 bytes, each after a
// 4-byte time code in .m2ts, starting with a sync byte.
constexpr unsigned char programStreamPack[] = {0, 0, 1, 0xba};
constexpr unsigned char transportSync = 0x47;
constexpr std::size_t transportPacket = 188;
constexpr std::size_t timeCodeSize = 4;

// MPEG audio frame header: 11 sync bits; the layer (bits 1-2 of byte 1), 0 is reserved;
// the bit-rate index (bits 4-7 of byte 2), 15 is invalid; the version (bits 3-4 of byte 1),
// 1 is reserved. ADTS (raw AAC) is the same sync with layer 0.
constexpr unsigned char syncByte = 0xff;
constexpr unsigned char syncBits = 0xe0;
constexpr unsigned char adtsMask = 0xf6;
constexpr unsigned char adtsValue = 0xf0;
constexpr unsigned char layerBits = 0x06;
constexpr unsigned char bitRateBits = 0xf0;
constexpr unsigned char versionBits = 0x18;
constexpr unsigned char reservedVersion = 0x08;

bool looksLikeMovie(const Head& head) {
  if (head.at(4, "ftyp")) return !head.anyAt(8, audioBrands) && !head.anyAt(8, imageBrands);
  if (head.anyAt(4, {"moov", "mdat", "wide", "free", "skip"})) return true;
  if (head.at(0, "RIFF") && head.at(8, "AVI ")) return true;
  if (head.at(0, "\x1a\x45\xdf\xa3")) return true;  // Matroska, WebM
  const unsigned char* b = head.bytes;
  if (head.size >= sizeof programStreamPack &&
      std::memcmp(b, programStreamPack, sizeof programStreamPack) == 0)
    return true;
  // MPEG transport stream (camcorders' .mts and .m2ts): sync bytes a packet apart.
  for (std::size_t start : {std::size_t{0}, timeCodeSize})
    if (head.size > start + transportPacket && b[start] == transportSync &&
        b[start + transportPacket] == transportSync)
      return true;
  return false;
}

bool looksLikeAudio(const Head& head) {
  if (head.at(4, "ftyp")) return head.anyAt(8, audioBrands);
  if (head.anyAt(0, {"ID3", "fLaC", "OggS", "#!AMR", "caff", "MAC ", "wvpk"})) return true;
  if (head.at(0, "RIFF") && head.at(8, "WAVE")) return true;
  if (head.at(0, "FORM") && head.anyAt(8, {"AIFF", "AIFC"})) return true;
  // An MPEG audio frame (MP3 without tags) or an ADTS frame (raw AAC): sync bits, a valid
  // layer and bit-rate index.
  const unsigned char* b = head.bytes;
  if (head.size < 3 || b[0] != syncByte || (b[1] & syncBits) != syncBits) return false;
  bool adts = (b[1] & adtsMask) == adtsValue;
  bool mpeg = (b[1] & layerBits) != 0 && (b[2] & bitRateBits) != bitRateBits &&
              (b[1] & versionBits) != reservedVersion;
  return adts || mpeg;
}

std::string lowerExtension(const std::string& name) {
  std::size_t slash = name.find_last_of('/');
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool oneOf(const std::string& ext, std::initializer_list<const char*> list) {
  for (const char* e : list)
    if (ext == e) return true;
  return false;
}

}  // namespace

MediaProbe probeMedia(int fd) {
  MediaProbe probe;
  if (probeImage(fd, probe)) return probe;
  Head head = readHead(fd);
  if (looksLikeMovie(head)) {
    probe.kind = MediaKind::movie;
    probe.captureDate = readMovieCreationTime(fd);
  } else if (looksLikeAudio(head))
    probe.kind = MediaKind::audio;
  return probe;
}

bool hasMediaExtension(const std::string& name) {
  return oneOf(lowerExtension(name),
               {"jpg",  "jpeg", "jpe", "heic", "heif", "hif", "png",  "gif",  "tif", "tiff", "webp",
                "avif", "jxl",  "bmp", "dng",  "cr2",  "cr3", "nef",  "arw",  "raf", "orf",  "rw2",
                "pef",  "srw",  "nrw", "rwl",  "crw",  "mrw", "x3f",  "3fr",  "iiq", "erf",  "mov",
                "mp4",  "m4v",  "avi", "mkv",  "webm", "3gp", "mts",  "m2ts", "mp3", "m4a",  "aac",
                "wav",  "flac", "ogg", "oga",  "opus", "aif", "aiff", "caf",  "amr"});
}

}  // namespace photos
