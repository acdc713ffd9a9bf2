/*
 * Puts together a JPEG with a second JPEG appended to it, the gain map, and describes the pair in
 * XMP and in an MPF index. Both pictures are encoded through writePixels and lose their start
 * marker, so that new segments can go directly behind a fresh one. The pieces depend on each
 * other's sizes: the gain map is finished first, then the base's XMP that states its length, then
 * the index, which needs both lengths and its own place in the file.
 */
#include "imaging/gain_map_jpeg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "harness/temp_dir.h"

namespace fixtures {
namespace {

constexpr char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";

// High byte first, as JPEG markers and the "MM" header below need; bits above the low 16 are
// dropped.
void put16be(std::string& out, std::uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xff);
  out += static_cast<char>(v & 0xff);
}
void put32be(std::string& out, std::uint32_t v) {
  put16be(out, v >> 16);
  put16be(out, v & 0xffff);
}

// The length field counts its own two bytes but not the marker's, so a body of 10 bytes is stored
// as 12. A body may hold at most 65533 bytes, the most that 16 bits can state.
std::string segment(char marker, const std::string& body) {
  std::string out = "\xff";
  out += marker;
  put16be(out, static_cast<std::uint32_t>(body.size() + 2));
  return out + body;
}

std::string xmpSegment(const std::string& description) {
  std::string packet =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
      description + "</rdf:RDF></x:xmpmeta>";
  // sizeof takes in the namespace's closing NUL, which must stand between it and the packet.
  return segment('\xe1', std::string(kXmpNamespace, sizeof kXmpNamespace) + packet);
}

// The base's XMP: the hdrgm version and the container directory naming the gain map.
std::string baseXmp(std::size_t gainMapBytes) {
  return xmpSegment(
      "<rdf:Description rdf:about=\"\" "
      "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
      "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" "
      "xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\" hdrgm:Version=\"1.0\">"
      "<Container:Directory><rdf:Seq>"
      "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"Primary\" "
      "Item:Mime=\"image/jpeg\"/></rdf:li>"
      "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"GainMap\" "
      "Item:Mime=\"image/jpeg\" Item:Length=\"" +
      std::to_string(gainMapBytes) +
      "\"/></rdf:li>"
      "</rdf:Seq></Container:Directory></rdf:Description>");
}

// The gain map's XMP: log2 boosts from 0 to 2 stops, for displays of up to 2 stops' headroom.
std::string gainMapXmp() {
  return xmpSegment(
      "<rdf:Description rdf:about=\"\" xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\" "
      "hdrgm:Version=\"1.0\" hdrgm:GainMapMin=\"0\" hdrgm:GainMapMax=\"2\" hdrgm:Gamma=\"1\" "
      "hdrgm:OffsetSDR=\"0.015625\" hdrgm:OffsetHDR=\"0.015625\" hdrgm:HDRCapacityMin=\"0\" "
      "hdrgm:HDRCapacityMax=\"2\" hdrgm:BaseRenditionIsHDR=\"False\"/>");
}

// The MPF segment (APP2) listing the base and the gain map. Offsets count from the MP
// header, the byte after "MPF\0"; the base's is 0.
constexpr std::uint32_t kMpfSegmentBytes = 2 + 2 + 4 + 8 + 2 + 3 * 12 + 4 + 2 * 16;
std::string mpfSegment(std::uint32_t baseBytes, std::uint32_t gainMapBytes,
                       std::uint32_t headerAt) {
  constexpr unsigned kLong = 4, kUndefined = 7;
  std::string mp = "MM";
  // Appended alone, since a NUL inside the literal would end the string there.
  mp += '\0';
  mp += '\x2a';
  put32be(mp, 8);
  put16be(mp, 3);
  auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
    put16be(mp, tag);
    put16be(mp, type);
    put32be(mp, count);
    put32be(mp, value);
  };
  entry(0xb000, kUndefined, 4, 0x30313030);  // MPFVersion "0100"
  entry(0xb001, kLong, 1, 2);                // NumberOfImages
  // Two entries of 16 bytes do not fit in the value field, so it holds their offset from the MP
  // header: 8 + 2 + 36 + 4 = 50.
  entry(0xb002, kUndefined, 32, 8 + 2 + 3 * 12 + 4);
  put32be(mp, 0);
  put32be(mp, 0x20030000);  // representative, baseline primary
  put32be(mp, baseBytes);
  put32be(mp, 0);
  put32be(mp, 0);
  put32be(mp, 0);  // the gain map: no type of its own
  put32be(mp, gainMapBytes);
  // With headerAt 910 and baseBytes 5992 the offset is 5082, and 910 + 5082 is where the gain map
  // starts.
  put32be(mp, baseBytes - headerAt);
  put32be(mp, 0);
  return segment('\xe2', std::string("MPF\0", 4) + mp);
}

// A JPEG encoded by libvips, without its start-of-image marker.
std::string jpegAfterStart(const std::string& path, const std::vector<std::uint8_t>& pixels,
                           int width, int height, int bands) {
  writePixels(path + "[Q=95,strip]", pixels, width, height, bands);
  std::string jpeg = harness::read_file(path);
  EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8") << path;
  return jpeg.substr(2);
}

}  // namespace

// Both sides must be at least 4, or the map's side comes out as 0. `path` also serves as scratch
// space for the two encodings before the final write replaces them.
void writeGainMapJpeg(const std::string& path, Rgb base, int width, int height) {
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < width * height; ++i)
    pixels.insert(pixels.end(),
                  {static_cast<std::uint8_t>(base.r), static_cast<std::uint8_t>(base.g),
                   static_cast<std::uint8_t>(base.b)});
  std::string baseRest = jpegAfterStart(path, pixels, width, height, 3);
  int mapWidth = width / 4, mapHeight = height / 4;
  std::string mapRest = jpegAfterStart(
      path, std::vector<std::uint8_t>(static_cast<std::size_t>(mapWidth) * mapHeight, 255),
      mapWidth, mapHeight, 1);
  std::string gainMap = "\xff\xd8" + gainMapXmp() + mapRest;
  std::string xmp = baseXmp(gainMap.size());
  // Start marker (2), XMP, then the index's marker, length and "MPF\0" (2 + 2 + 4).
  auto headerAt = static_cast<std::uint32_t>(2 + xmp.size() + 8);
  auto baseBytes = static_cast<std::uint32_t>(2 + xmp.size() + kMpfSegmentBytes + baseRest.size());
  std::string mpf = mpfSegment(baseBytes, static_cast<std::uint32_t>(gainMap.size()), headerAt);
  // baseBytes already counted the index at this size; any other would shift the gain map away from
  // its stated offset.
  ASSERT_EQ(mpf.size(), kMpfSegmentBytes);
  harness::write_file(path, "\xff\xd8" + xmp + mpf + baseRest + gainMap);
}

}  // namespace fixtures
