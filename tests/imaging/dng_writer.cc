/*
 * Lays out a DNG byte by byte in a string, from a function that gives the scene's colours, and
 * asks outside readers what they make of a picture file. Pixel data goes into the string before
 * the directory that points at it, so its offset is known by then; the offset of the first
 * directory is patched into the header last. Ifd collects tags already encoded as little-endian
 * bytes and settles their place only in writeTo. The sample encoding, the colour pattern and the
 * white level are each stated twice, in the data and in the tags, and must change together.
 */
#include "imaging/dng_writer.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>

#include "harness/run_program.h"

namespace fixtures {
namespace {

// The numeric values go into the file as TIFF field types, so they can't be renumbered.
enum Type : std::uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kSrational = 10
};

// Full scale of a photosite: cfaData maps linear 1.0 to it and describeCfa declares it, though
// samples take 16 bits.
constexpr int kWhiteLevel = 4095;
constexpr int kThumbnailSide = 256;

// Low byte first, to match the "II" header. Bits above the sixteenth are dropped.
void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
// Overwrites four bytes that must already exist, since indexing doesn't lengthen the string.
void set32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The count is in values, not bytes: three shorts have count 3 and six bytes.
struct Entry {
  Type type;
  std::uint32_t count;
  std::string bytes;
};

// One image file directory, entries kept in tag order as TIFF requires.
class Ifd {
 public:
  void shorts(std::uint16_t tag, std::vector<unsigned> values) {
    std::string b;
    for (unsigned v : values) put16(b, v);
    // Setting a tag again replaces its earlier entry.
    entries_[tag] = {kShort, static_cast<std::uint32_t>(values.size()), b};
  }
  void longs(std::uint16_t tag, std::vector<std::uint32_t> values) {
    std::string b;
    for (std::uint32_t v : values) put32(b, v);
    entries_[tag] = {kLong, static_cast<std::uint32_t>(values.size()), b};
  }
  void bytes(std::uint16_t tag, std::vector<unsigned> values) {
    std::string b;
    for (unsigned v : values) b += static_cast<char>(v);
    entries_[tag] = {kByte, static_cast<std::uint32_t>(values.size()), b};
  }
  void ascii(std::uint16_t tag, const std::string& text) {
    // The closing NUL belongs to the count, so "0231" has count 5 and no longer fits inside its
    // entry.
    entries_[tag] = {kAscii, static_cast<std::uint32_t>(text.size() + 1), text + '\0'};
  }
  void rationals(std::uint16_t tag, std::vector<double> values, bool isSigned) {
    constexpr int kDenominator = 10000;
    std::string b;
    for (double v : values) {
      // Four decimals survive: -1.5371385 becomes -15371 over 10000. The negative numerator is
      // kept as its two's complement bits.
      put32(b,
            static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * kDenominator))));
      put32(b, kDenominator);
    }
    // The sign flag changes the declared type alone; the bytes are built the same way.
    entries_[tag] = {isSigned ? kSrational : kRational, static_cast<std::uint32_t>(values.size()),
                     b};
  }

  // Appends the directory to `out` (word-aligned) and returns its offset.
  std::uint32_t writeTo(std::string& out) const {
    if (out.size() % 2) out += '\0';
    auto at = static_cast<std::uint32_t>(out.size());
    // Where the values too long for an entry will start: after a 2-byte count, 12 bytes per entry
    // and a 4-byte link. Three entries at offset 100 give 100 + 2 + 36 + 4 = 142.
    std::size_t overflow = at + 2 + entries_.size() * 12 + 4;
    std::string data;
    put16(out, static_cast<unsigned>(entries_.size()));
    for (const auto& [tag, entry] : entries_) {
      put16(out, tag);
      put16(out, entry.type);
      put32(out, entry.count);
      // A value of up to four bytes sits in the entry itself, padded with zeros at the end; a
      // longer one is replaced by its offset.
      if (entry.bytes.size() <= 4) {
        std::string value = entry.bytes;
        value.resize(4, '\0');
        out += value;
      } else {
        put32(out, static_cast<std::uint32_t>(overflow + data.size()));
        data += entry.bytes;
        // Keeps the next value on an even offset; the area itself starts on one because the
        // directory does.
        if (data.size() % 2) data += '\0';
      }
    }
    // No next directory: the others are reached through the SubIFDs and ExifIFD tags instead.
    put32(out, 0);
    out += data;
    return at;
  }

 private:
  std::map<std::uint16_t, Entry> entries_;
};

// Undoes the sRGB curve. Values up to 10 take the straight part (10 / 255 = 0.039), 11 and above
// the power part.
double linear(int srgb) {
  double v = srgb / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// RGGB: red at even rows and columns, blue at odd ones, green between.
int channelAt(int x, int y) { return (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2); }

std::string cfaData(const DngScene& scene) {
  std::string data;
  for (int y = 0; y < scene.height; ++y)
    for (int x = 0; x < scene.width; ++x) {
      Rgb c = scene.colour(x, y);
      int v[3] = {c.r, c.g, c.b};
      // One channel is kept per photosite. A value of 255 is stored as 4095, and 128, about 0.216
      // in linear light, as 884.
      put16(data, static_cast<unsigned>(std::lround(linear(v[channelAt(x, y)]) * kWhiteLevel)));
    }
  return data;
}

// The scene at width x height (sRGB, 8-bit RGB), sampled at the photosites it covers.
std::vector<std::uint8_t> sceneRgb(const DngScene& scene,
                                   const std::function<Rgb(int, int)>& colour, int width,
                                   int height) {
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Integer division picks the nearest lower photosite and stays inside the scene: for 96
      // photosites across 256 pixels, column 255 reads 255 * 96 / 256 = 95.
      Rgb c = colour(x * scene.width / width, y * scene.height / height);
      rgb.insert(rgb.end(), {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                             static_cast<std::uint8_t>(c.b)});
    }
  return rgb;
}

std::string jpegOf(const std::vector<std::uint8_t>& rgb, int width, int height) {
  VipsImage* image =
      vips_image_new_from_memory_copy(rgb.data(), rgb.size(), width, height, 3, VIPS_FORMAT_UCHAR);
  void* buffer = nullptr;
  std::size_t size = 0;
  // A missing image counts as a failed save, so both cases reach the one throw, after the image is
  // released.
  int failed = image ? vips_jpegsave_buffer(image, &buffer, &size, "Q", 95, nullptr) : -1;
  if (image) g_object_unref(image);
  if (failed) throw std::runtime_error("the preview JPEG is not made");
  // The bytes are copied first, as the buffer belongs to GLib and is freed next.
  std::string bytes(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return bytes;
}

// The tags that make IFD0 a DNG of this ideal camera.
void describeCamera(Ifd& ifd, const DngScene& scene, std::uint32_t exifAt) {
  ifd.ascii(271, "Imaging");       // Make
  ifd.ascii(272, "Ideal sensor");  // Model
  // These tags go to whichever directory comes first, the raw's or the thumbnail's.
  ifd.shorts(274, {static_cast<unsigned>(scene.orientation)});
  if (!scene.dateTimeOriginal.empty()) ifd.ascii(306, scene.dateTimeOriginal);
  ifd.longs(34665, {exifAt});                // ExifIFD
  ifd.bytes(50706, {1, 4, 0, 0});            // DNGVersion
  ifd.bytes(50707, {1, 1, 0, 0});            // DNGBackwardVersion
  ifd.ascii(50708, "Imaging Ideal sensor");  // UniqueCameraModel
  // XYZ (D65) to linear sRGB: the camera's native space is linear sRGB.
  ifd.rationals(50721,
                {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108, 0.0415560, 0.0556434,
                 -0.2040259, 1.0572252},
                true);                     // ColorMatrix1
  ifd.rationals(50728, {1, 1, 1}, false);  // AsShotNeutral
  ifd.shorts(50778, {21});                 // CalibrationIlluminant1: D65
}

void describeCfa(Ifd& ifd, const DngScene& scene, std::uint32_t dataAt, std::size_t dataSize) {
  ifd.longs(254, {0});  // NewSubFileType: the main image
  // A declared size changes the tags alone. The strip's offset and byte count still describe the
  // real data, 96 * 64 * 2 = 12288 bytes for the default scene.
  int width = scene.declaredWidth ? scene.declaredWidth : scene.width;
  int height = scene.declaredHeight ? scene.declaredHeight : scene.height;
  ifd.longs(256, {static_cast<std::uint32_t>(width)});
  ifd.longs(257, {static_cast<std::uint32_t>(height)});
  // Sixteen bits per sample and no compression, as cfaData writes them.
  ifd.shorts(258, {16});
  ifd.shorts(259, {1});
  ifd.shorts(262, {32803});  // CFA
  ifd.longs(273, {dataAt});
  ifd.shorts(277, {1});
  // As many rows per strip as the image has, so one offset and one byte count suffice.
  ifd.longs(278, {static_cast<std::uint32_t>(height)});
  ifd.longs(279, {static_cast<std::uint32_t>(dataSize)});
  ifd.shorts(284, {1});
  ifd.shorts(33421, {2, 2});        // CFARepeatPatternDim
  // Must agree with channelAt, which picks the channel stored at each photosite.
  ifd.bytes(33422, {0, 1, 1, 2});   // CFAPattern: RGGB
  ifd.shorts(50714, {0});           // BlackLevel
  ifd.longs(50717, {kWhiteLevel});  // WhiteLevel
}

void describeStrip(Ifd& ifd, int width, int height, bool jpeg, std::uint32_t dataAt,
                   std::size_t dataSize) {
  ifd.longs(254, {1});  // NewSubFileType: a reduced image
  ifd.longs(256, {static_cast<std::uint32_t>(width)});
  ifd.longs(257, {static_cast<std::uint32_t>(height)});
  ifd.shorts(258, {8, 8, 8});
  // JPEG data is declared as compression 7 with YCbCr colour (6), plain bytes as uncompressed (1)
  // RGB (2).
  ifd.shorts(259, {jpeg ? 7u : 1u});
  ifd.shorts(262, {jpeg ? 6u : 2u});
  ifd.longs(273, {dataAt});
  ifd.shorts(277, {3});
  ifd.longs(278, {static_cast<std::uint32_t>(height)});
  ifd.longs(279, {static_cast<std::uint32_t>(dataSize)});
  ifd.shorts(284, {1});
}

// Returns the offset after padding: with 13 bytes already in the string, the data starts at 14.
std::uint32_t append(std::string& out, const std::string& data) {
  if (out.size() % 2) out += '\0';
  auto at = static_cast<std::uint32_t>(out.size());
  out += data;
  return at;
}

}  // namespace

std::string dngFile(const DngScene& scene) {
  // Byte order mark and the number 42, whose high zero byte is added apart because a C string
  // would end at it.
  std::string out = "II*";
  out += '\0';
  put32(out, 0);  // IFD0's offset, set at the end
  std::string cfa = cfaData(scene);
  std::uint32_t cfaAt = append(out, cfa);

  Ifd exif;
  if (!scene.dateTimeOriginal.empty()) exif.ascii(36867, scene.dateTimeOriginal);
  exif.ascii(36864, "0231");  // ExifVersion (as text: enough for readers)
  std::uint32_t exifAt = exif.writeTo(out);

  Ifd first;
  if (!scene.thumbnailFirst) {
    describeCfa(first, scene, cfaAt, cfa.size());
  } else {
    // A 96 x 64 scene gives 256 * 64 / 96 = 170 rows; a very wide one would round to 0 and is held
    // at one row.
    int thumbHeight = std::max(1, kThumbnailSide * scene.height / scene.width);
    std::string thumb;
    for (std::uint8_t v : sceneRgb(scene, scene.colour, kThumbnailSide, thumbHeight))
      thumb += static_cast<char>(v);
    std::uint32_t thumbAt = append(out, thumb);
    describeStrip(first, kThumbnailSide, thumbHeight, false, thumbAt, thumb.size());
    Ifd raw;
    describeCfa(raw, scene, cfaAt, cfa.size());
    // The raw's directory comes first in the list, the preview's after it.
    std::vector<std::uint32_t> subIfds{raw.writeTo(out)};
    if (scene.previewWidth > 0) {
      int previewHeight = scene.previewWidth * scene.height / scene.width;
      std::string jpeg =
          jpegOf(sceneRgb(scene, scene.previewColour ? scene.previewColour : scene.colour,
                          scene.previewWidth, previewHeight),
                 scene.previewWidth, previewHeight);
      std::uint32_t jpegAt = append(out, jpeg);
      Ifd preview;
      describeStrip(preview, scene.previewWidth, previewHeight, true, jpegAt, jpeg.size());
      subIfds.push_back(preview.writeTo(out));
    }
    // Set once the sub-directories are written, since their offsets are the value.
    first.longs(330, subIfds);  // SubIFDs
  }
  describeCamera(first, scene, exifAt);
  // The directory is appended while the argument is evaluated, so set32 patches the string at its
  // final length.
  set32(out, 4, first.writeTo(out));
  return out;
}

LibrawReference librawReference(const std::string& rawPath) {
  LibrawReference reference;
  harness::RunOptions identify;
  identify.args = {"-v", rawPath};
  harness::RunResult described = harness::run("/usr/bin/raw-identify", identify);
  std::size_t at = described.out.find("Output size:");
  // The position is checked before it is used in pointer arithmetic, and the size counts only when
  // both numbers parse.
  if (described.status != 0 || at == std::string::npos ||
      std::sscanf(described.out.c_str() + at, "Output size: %d x %d", &reference.width,
                  &reference.height) != 2)
    return {};
  harness::RunOptions develop;
  develop.args = {"-w", "-T", rawPath};
  // A failed development also discards the size read above, so the caller gets 0 x 0 and no path.
  if (harness::run("/usr/bin/dcraw_emu", develop).status != 0) return {};
  reference.developed = rawPath + ".tiff";
  return reference;
}

Rgb pixelOfFile(const std::string& path, int x, int y) {
  if (vips_init("imaging-fixtures") != 0) throw std::runtime_error("vips does not start");
  vips_cache_set_max(0);
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (image == nullptr) throw std::runtime_error("unreadable picture " + path);
  double* values = nullptr;
  int count = 0;
  int failed = vips_getpoint(image, &values, &count, x, y, nullptr);
  g_object_unref(image);
  // Fewer than three bands, as in a grey picture, is an error too, because three values are read
  // below.
  if (failed != 0 || count < 3) throw std::runtime_error("no pixel in " + path);
  // The band values are cut to integers without scaling, so a 16-bit file gives 16-bit numbers.
  Rgb rgb{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2])};
  g_free(values);
  return rgb;
}

}  // namespace fixtures
