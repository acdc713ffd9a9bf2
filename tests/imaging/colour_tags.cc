/*
 * Builds images whose colour is described by metadata instead of an ICC profile, and computes the
 * sRGB colour to expect from them. A JPEG is written as a plain patch and then gets an EXIF
 * segment spliced in; an existing PNG gets gamma, chromaticity or sRGB chunks. EXIF numbers are
 * written little-endian here and PNG numbers big-endian, hence the separate helpers.
 */
#include "imaging/colour_tags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "harness/temp_dir.h"

namespace fixtures {
namespace {

void put16(std::string& out, unsigned v) {  // little-endian, as the EXIF below
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
void put32be(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void entry(std::string& out, unsigned tag, unsigned type, std::uint32_t count,
           std::uint32_t value) {
  put16(out, tag);
  put16(out, type);
  put32(out, count);
  put32(out, value);
}

// TIFF header, IFD0 (an ExifIFD pointer), the Exif IFD (ColorSpace, an interoperability
// pointer) and the interoperability IFD (its index), offsets from the TIFF header.
std::string exifBlock(int colorSpace, const std::string& interopIndex) {
  constexpr unsigned kShort = 3, kLong = 4, kAscii = 2, kUndefined = 7;
  bool interop = !interopIndex.empty();
  // The marker II announces little-endian data and the asterisk is 42, the TIFF number. Its high
  // byte is zero and is appended separately, because a string literal would be cut short there.
  std::string tiff = "II*";
  tiff += '\0';
  put32(tiff, 8);
  // IFD0 at 8: one entry.
  std::uint32_t exifAt = 8 + 2 + 12 + 4;
  put16(tiff, 1);
  entry(tiff, 0x8769, kLong, 1, exifAt);
  put32(tiff, 0);
  // Exif IFD: ExifVersion, ColorSpace, and the interoperability pointer.
  unsigned entries = interop ? 3 : 2;
  // An IFD takes 2 bytes for its count, 12 per entry and 4 for the next offset. The Exif IFD
  // starts at 8 + 18 = 26, so with three entries the interoperability IFD starts at 26 + 2 + 36 +
  // 4 = 68.
  std::uint32_t interopAt = exifAt + 2 + 12 * entries + 4;
  put16(tiff, entries);
  std::string version = "0231";
  // Values of up to four bytes sit in the entry itself. The characters are packed lowest byte
  // first, so that put32 writes them out in reading order.
  entry(tiff, 0x9000, kUndefined, 4,
        static_cast<std::uint8_t>(version[0]) | (static_cast<std::uint8_t>(version[1]) << 8) |
            (static_cast<std::uint8_t>(version[2]) << 16) |
            (static_cast<std::uint32_t>(static_cast<std::uint8_t>(version[3])) << 24));
  entry(tiff, 0xa001, kShort, 1, static_cast<std::uint32_t>(colorSpace));
  if (interop) entry(tiff, 0xa005, kLong, 1, interopAt);
  put32(tiff, 0);
  if (interop) {
    put16(tiff, 1);
    std::uint32_t index = 0;
    // Three characters at most are packed, leaving the fourth byte as the terminating NUL: "R98"
    // becomes 0x00383952, written as 52 39 38 00.
    for (int i = 0; i < 3 && i < static_cast<int>(interopIndex.size()); ++i)
      index |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(interopIndex[i])) << (8 * i);
    entry(tiff, 0x0001, kAscii, 4, index);
    put32(tiff, 0);
  }
  return "Exif" + std::string(2, '\0') + tiff;
}

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : bytes) {
    crc ^= c;
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is applied only when the bit shifted out is 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xffffffffu;
}

// PNG stores these values multiplied by 100000, so 0.45455 becomes 45455. Rounding matters because
// a product just below the whole number would otherwise lose one.
std::uint32_t pngUnits(double v) { return static_cast<std::uint32_t>(std::lround(v * 100000)); }

}  // namespace

void writeExifTaggedJpeg(const std::string& path, Rgb stored, int colorSpace,
                         const std::string& interopIndex) {
  writePatch(path, stored, Profile::none, 64, 48);
  std::string jpeg = harness::read_file(path);
  ASSERT_EQ(jpeg.substr(0, 2), "\xff\xd8") << path;
  std::string exif = exifBlock(colorSpace, interopIndex);
  std::string segment = "\xff\xe1";
  // The big-endian length counts its own two bytes but not the marker. With an interoperability
  // index the block is 92 bytes, so the length is 94.
  segment += static_cast<char>(((exif.size() + 2) >> 8) & 0xff);
  segment += static_cast<char>((exif.size() + 2) & 0xff);
  harness::write_file(path, jpeg.substr(0, 2) + segment + exif + jpeg.substr(2));
}

PngChunk gammaChunk(double gamma) {
  std::string data;
  put32be(data, pngUnits(gamma));
  return {"gAMA", data};
}

PngChunk chromaticitiesChunk(double wx, double wy, double rx, double ry, double gx, double gy,
                             double bx, double by) {
  std::string data;
  for (double v : {wx, wy, rx, ry, gx, gy, bx, by}) put32be(data, pngUnits(v));
  return {"cHRM", data};
}

PngChunk srgbChunk() { return {"sRGB", std::string(1, '\0')}; }

void addPngChunks(const std::string& path, const std::vector<PngChunk>& chunks) {
  std::string png = harness::read_file(path);
  // Colour chunks must come before the palette and the image data, so they go in directly after
  // IHDR, at byte 33.
  constexpr std::size_t kAfterHeader = 8 + 8 + 13 + 4;  // signature, IHDR
  ASSERT_GT(png.size(), kAfterHeader) << path;
  ASSERT_EQ(png.substr(12, 4), "IHDR") << path;
  std::string inserted;
  for (const PngChunk& chunk : chunks) {
    put32be(inserted, static_cast<std::uint32_t>(chunk.data.size()));
    inserted += chunk.type + chunk.data;
    // The checksum covers the type and the data, but not the length.
    put32be(inserted, crc32(chunk.type + chunk.data));
  }
  harness::write_file(path, png.substr(0, kAfterHeader) + inserted + png.substr(kAfterHeader));
}

Rgb lcmsSrgb(Rgb stored, const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, double gamma) {
  // This is the decoding exponent, the inverse of what a gAMA chunk holds: 2.2 here goes with
  // about 0.45455 there. All three channels share the one curve, so it is freed once.
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE from = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsHPROFILE to = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform =
      cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  std::uint8_t in[3] = {static_cast<std::uint8_t>(stored.r), static_cast<std::uint8_t>(stored.g),
                        static_cast<std::uint8_t>(stored.b)};
  std::uint8_t out[3] = {};
  cmsDoTransform(transform, in, out, 1);
  cmsDeleteTransform(transform);
  cmsCloseProfile(from);
  cmsCloseProfile(to);
  cmsFreeToneCurve(curve);
  return {out[0], out[1], out[2]};
}

}  // namespace fixtures
