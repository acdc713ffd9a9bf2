/*
 * Estimates decoder memory from header bytes alone, with reads at explicit offsets. One path steps
 * over JPEG segments to the first frame header and counts its 8 x 8 blocks; the other steps over
 * JP2 boxes to the codestream and multiplies out the geometry in its SIZ marker. Both walks stop
 * after a fixed number of steps, so a long chain of tiny segments or boxes ends with no answer. An
 * unreadable header gives nothing, whereas a SIZ with impossible geometry gives kUnbounded.
 */
#include "platform/imaging/loader_memory.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <limits>

#include "platform/imaging/read_at.h"

namespace imaging {
namespace {

// NOLINTBEGIN(readability-magic-numbers): marker codes and field offsets of the formats

constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

unsigned be16(const std::uint8_t* p) { return (unsigned{p[0]} << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// JPEG segments are walked up to the frame header; more than this is not a photo's header.
constexpr int kMaxSegments = 256;
constexpr std::size_t kCoefficientBytesPerBlock = std::size_t{64} * 2;

// 0xc4, 0xc8 and 0xcc lie inside the range of frame markers but do not start a frame (0xc4 brings
// Huffman tables), so the walk must step over them.
bool isFrameHeader(unsigned marker) {
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}
bool isProgressive(unsigned marker) { return marker == 0xc2 || marker == 0xc6 || marker == 0xca; }

// `frame` starts at the segment's length field, which puts the height at 3. A 4000 x 3000 picture
// with sampling factors 2x2, 1x1 and 1x1 has 250 x 188 MCUs of six blocks: 282,000 blocks,
// 36,096,000 bytes.
std::optional<std::size_t> coefficientBytes(const std::uint8_t* frame, std::size_t length) {
  if (length < 8) return std::nullopt;
  std::uint64_t height = be16(frame + 3), width = be16(frame + 5);
  unsigned components = frame[7];
  if (components == 0 || length < 8 + 3 * std::size_t{components}) return std::nullopt;
  // Starting at 1 keeps the divisors below from being zero when every sampling factor is.
  unsigned maxH = 1, maxV = 1;
  for (unsigned c = 0; c < components; ++c) {
    const std::uint8_t* spec = frame + 8 + 3 * std::size_t{c};
    maxH = std::max(maxH, unsigned{spec[1]} >> 4);
    maxV = std::max(maxV, unsigned{spec[1]} & 15u);
  }
  std::uint64_t mcuColumns = ceilDiv(width, 8ull * maxH), mcuRows = ceilDiv(height, 8ull * maxV);
  std::uint64_t blocks = 0;
  for (unsigned c = 0; c < components; ++c) {
    const std::uint8_t* spec = frame + 8 + 3 * std::size_t{c};
    blocks += mcuColumns * (spec[1] >> 4) * mcuRows * (spec[1] & 15u);
  }
  return static_cast<std::size_t>(blocks * kCoefficientBytesPerBlock);
}

// FFmpeg's decoder per tile and component: its record, code-block and precinct tables
// (measured: 15,625 tiles of three components take 480 MB).
constexpr std::size_t kTileComponentRecordBytes = std::size_t{10} << 10;
// Per sample: the decoder's 32-bit working copy and its frame of up to 16 bits.
constexpr std::size_t kBytesPerSample = 4 + 2;
constexpr std::size_t kMaxJp2Boxes = 64;

// Where the codestream starts: at once, or in the JP2 file's contiguous codestream box.
std::optional<off_t> codestreamStart(int fd) {
  std::array<std::uint8_t, 16> box{};
  off_t at = 0;
  for (std::size_t i = 0; i < kMaxJp2Boxes; ++i) {
    if (!readExactlyAt(fd, box.data(), 8, at)) return std::nullopt;
    if (at == 0 && box[0] == 0xff && box[1] == 0x4f) return 0;
    std::uint64_t length = be32(box.data());
    off_t header = 8;
    // A 32-bit length of 1 says that the real one follows the type as 64 bits.
    if (length == 1) {
      if (!readExactlyAt(fd, box.data() + 8, 8, at + 8)) return std::nullopt;
      length = (std::uint64_t{be32(box.data() + 8)} << 32) | be32(box.data() + 12);
      header = 16;
    }
    // Tested before the length, because a last box may give 0, meaning up to the end of the file,
    // which the check below rejects.
    if (be32(box.data() + 4) == 0x6a703263) return at + header;  // "jp2c"
    // Each step must cover at least the box's header and keep `at` within off_t, or the walk could
    // stand still or overflow.
    if (length < static_cast<std::uint64_t>(header) ||
        length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max() - at))
      return std::nullopt;
    at += static_cast<off_t>(length);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> progressiveJpegCoefficientBytes(int fd) {
  std::array<std::uint8_t, 4> marker{};
  if (!readExactlyAt(fd, marker.data(), 2, 0) || marker[0] != 0xff || marker[1] != 0xd8)
    return std::nullopt;
  off_t at = 2;
  for (int i = 0; i < kMaxSegments; ++i) {
    if (!readExactlyAt(fd, marker.data(), 4, at) || marker[0] != 0xff) return std::nullopt;
    unsigned code = marker[1];
    std::size_t length = be16(marker.data() + 2);
    if (length < 2) return std::nullopt;
    if (isFrameHeader(code)) {
      if (!isProgressive(code)) return std::nullopt;
      std::array<std::uint8_t, 2 + 6 + 3 * 255> frame{};
      std::size_t wanted = std::min(length, frame.size());
      if (!readExactlyAt(fd, frame.data(), wanted, at + 2)) return std::nullopt;
      return coefficientBytes(frame.data(), wanted);
    }
    // The length counts its own two bytes but not the marker's two.
    at += static_cast<off_t>(2 + length);
  }
  return std::nullopt;
}

std::optional<std::size_t> jpeg2000DecodeBytes(int fd) {
  std::optional<off_t> start = codestreamStart(fd);
  std::array<std::uint8_t, 42> siz{};
  if (!start || !readExactlyAt(fd, siz.data(), siz.size(), *start)) return std::nullopt;
  if (be16(siz.data()) != 0xff4f || be16(siz.data() + 2) != 0xff51) return std::nullopt;
  const std::uint8_t* fields = siz.data() + 8;  // after SOC, SIZ, Lsiz and Rsiz
  std::uint64_t width = be32(fields), height = be32(fields + 4);
  std::uint64_t left = be32(fields + 8), top = be32(fields + 12);
  std::uint64_t tileWidth = be32(fields + 16), tileHeight = be32(fields + 20);
  std::uint64_t tileLeft = be32(fields + 24), tileTop = be32(fields + 28);
  std::uint64_t components = be16(fields + 32);
  // Checked before the subtractions and divisions below, which could otherwise wrap or divide by
  // zero.
  if (width <= left || height <= top || tileWidth == 0 || tileHeight == 0 || components == 0 ||
      tileLeft > left || tileTop > top)
    return kUnbounded;
  // Each factor is below 2^32: their products fit in 128 bits.
  using Wide = unsigned __int128;
  Wide tiles = Wide{ceilDiv(width - tileLeft, tileWidth)} * ceilDiv(height - tileTop, tileHeight);
  Wide samples = Wide{width - left} * (height - top) * components;
  // A single tile of 4000 x 3000 in three components gives 30,720 + 36,000,000 x 6 = 216,030,720
  // bytes.
  Wide bytes = tiles * components * kTileComponentRecordBytes + samples * kBytesPerSample;
  // Clamped, since a plain cast would drop the high bits and could make a huge picture look small.
  return bytes > kUnbounded ? kUnbounded : static_cast<std::size_t>(bytes);
}

// NOLINTEND(readability-magic-numbers)

}  // namespace imaging
