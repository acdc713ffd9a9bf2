// The FFmpeg still-image decoder: right pixels for each format, nothing for a damaged,
// truncated or oversized file, and no allocation for a size that is only declared.
#include "platform/imaging/ffmpeg_still.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/run_program.h"
#include "harness/temp_dir.h"
#include "platform/support/unique_fd.h"

namespace {

using namespace std::string_literals;
using imaging::decodeStill;
using imaging::looksLikeStill;
using imaging::StillLimits;
using imaging::StillPixels;

// The first number limits the pixel count and the second the longer side; both must hold.
constexpr StillLimits kLimits{100'000'000, 30000};
// Seven BGR pixels take 21 bytes, and a BMP row is padded to a multiple of 4, here 24.
constexpr int kWidth = 7;  // odd, so that BMP rows carry padding
constexpr int kHeight = 5;

// A picture with a different colour in every pixel and some translucent ones.
std::string sourceRgba(bool translucent) {
  std::string rgba;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // The factors differ per channel, so swapped channels, rows or columns change the bytes.
      // Pixel (1, 2) is 59, 155, 163, and its alpha is 128 when translucent because 1 + 2 divides
      // by 3.
      rgba += static_cast<char>((x * 37 + y * 11) % 256);
      rgba += static_cast<char>((x * 13 + y * 71) % 256);
      rgba += static_cast<char>((x * 5 + y * 29 + 100) % 256);
      rgba += static_cast<char>(translucent && (x + y) % 3 == 0 ? 128 : 255);
    }
  }
  return rgba;
}

std::string pamFile(const std::string& rgba) {
  // The size is spelled out in the text, so it must change together with kWidth and kHeight. The
  // header announces 7 x 5 x 4 = 140 bytes of pixels.
  return "P7\nWIDTH 7\nHEIGHT 5\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + rgba;
}

std::string ppmFile(const std::string& rgba) {
  std::string rgb;
  // Copies three of every four bytes, dropping alpha: 140 bytes become 105.
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgb += rgba.substr(i, 3);
  return "P6\n7 5\n255\n" + rgb;
}

// Low byte first: 2835, which is 0B13 in hexadecimal, becomes the bytes 13 0B. The value must fit
// in 16 bits, as higher bits are lost.
std::string le16(unsigned v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

// A BMP with a 40-byte info header; `palette` holds BGRA entries.
std::string bmpFile(std::int32_t width, std::int32_t height, unsigned bits,
                    std::uint32_t compression, const std::string& palette,
                    const std::string& pixels) {
  // The pixels follow a 14-byte file header, the 40-byte info header and the palette; with the
  // two-colour palette they start at byte 62.
  const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(palette.size());
  // A negative height is stored as its two's complement, which is how a BMP marks rows running
  // from the top: -2 becomes FE FF FF FF. Nothing compares `pixels` with the size, so callers can
  // declare far more than they supply.
  return "BM" + le32(offset + static_cast<std::uint32_t>(pixels.size())) + le32(0) + le32(offset) +
         le32(40) + le32(static_cast<std::uint32_t>(width)) +
         le32(static_cast<std::uint32_t>(height)) + le16(1) + le16(bits) + le32(compression) +
         le32(static_cast<std::uint32_t>(pixels.size())) + le32(2835) + le32(2835) +
         le32(static_cast<std::uint32_t>(palette.size() / 4)) + le32(0) + palette + pixels;
}

// The `s` suffix keeps the zero bytes; an ordinary literal would end at the first one and give an
// empty string.
const std::string kTwoColours = "\x00\x00\xff\x00\xff\x00\x00\x00"s;  // red, blue
// Two rows of four, from the bottom: a run of 4 red, the end of the row; 3 literals (blue,
// blue, red) with their padding, a run of 1 red; the end of the bitmap.
const std::string kRle8Pixels =
    "\x04\x00\x00\x00"
    "\x00\x03\x01\x01\x00\x00"
    "\x01\x00"
    "\x00\x01"s;

struct Output {
  std::string name;  // the extension chooses the format
  std::vector<std::string> options;
};

// Gives each test its own scratch folder and the route through it: write() stores source bytes,
// convert() has the ffmpeg tool turn them into other formats, and decodePath() or decodeBytes()
// runs the decoder under test on the result.
class FfmpegStillTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    harness::write_file(dir_ / name, bytes);
    return dir_ / name;
  }

  // Converts `input` with one run of the ffmpeg tool into each output; the extension of an
  // output's name chooses its format. Gives the outputs' paths.
  std::vector<std::string> convert(const std::string& input, const std::vector<Output>& outputs) {
    std::vector<std::string> args = {"-i", input};
    std::vector<std::string> paths;
    for (const Output& output : outputs) {
      // The tool applies options to the next file named, so each output's options must come just
      // before its path.
      args.insert(args.end(), output.options.begin(), output.options.end());
      paths.push_back(dir_ / output.name);
      args.push_back(paths.back());
    }
    // An ASSERT failing inside ffmpeg() leaves only that function. The paths are returned all the
    // same, and the caller then meets files that were not written.
    ffmpeg(args);
    return paths;
  }

  std::string convertOne(const std::string& input, const std::string& name,
                         std::vector<std::string> options) {
    return convert(input, {{name, std::move(options)}}).front();
  }

  // What the ffmpeg tool decodes each file to, as RGBA: the reference for lossy layouts.
  std::vector<std::string> referenceRgba(const std::vector<std::string>& paths) {
    std::vector<std::string> args;
    for (const std::string& path : paths) args.insert(args.end(), {"-i", path});
    // One run handles the whole list: output i maps the video of input i, keeps one frame and
    // writes bare RGBA bytes. Without any header, the file can be compared directly with decoded
    // pixels.
    for (std::size_t i = 0; i < paths.size(); ++i) {
      args.insert(args.end(), {"-map", std::to_string(i) + ":v", "-frames:v", "1", "-f", "rawvideo",
                               "-pix_fmt", "rgba", paths[i] + ".rgba"});
    }
    ffmpeg(args);
    std::vector<std::string> rgba;
    for (const std::string& path : paths) rgba.push_back(harness::read_file(path + ".rgba"));
    return rgba;
  }

  // Returns nothing because ASSERT needs a void function.
  static void ffmpeg(const std::vector<std::string>& args) {
    harness::RunOptions run;
    // Only errors are printed, which keeps the failure message below short. -y overwrites existing
    // outputs instead of asking, and nothing is read from standard input.
    run.args = {"-v", "error", "-nostdin", "-y"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.close_input_at_start = true;
    const harness::RunResult result = harness::run("/usr/bin/ffmpeg", run);
    ASSERT_EQ(result.status, 0) << result.err;
  }

  std::optional<StillPixels> decodePath(const std::string& path,
                                        const StillLimits& limits = kLimits) {
    support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid()) << path;
    return decodeStill(fd.get(), limits);
  }

  std::optional<StillPixels> decodeBytes(const std::string& bytes,
                                         const StillLimits& limits = kLimits) {
    // Each call overwrites the same file, so only the latest bytes are on disk.
    return decodePath(write("input", bytes), limits);
  }

  harness::TempDir dir_;
};

// What `work` writes to standard error, which is sent to a file meanwhile.
std::string standardErrorOf(const std::string& file, const std::function<void()>& work) {
  // Text buffered earlier has to leave before the switch, or it would land in the capture file.
  std::fflush(stderr);
  // The switch is made on descriptor 2 itself, so output written by C libraries is caught as well.
  // The saved copy brings the old target back afterwards.
  const int saved = ::dup(2);
  const int capture = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(capture, 2);
  ::close(capture);
  // `work` must return normally, since an exception would skip the lines that restore standard
  // error. The flush after it sends the last buffered text to the file while it is still the
  // target.
  work();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  return harness::read_file(file);
}

std::string asString(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST_F(FfmpegStillTest, EachFormatDecodesToTheSourcePixels) {
  // The result is compared byte for byte with the source, so an entry added here must be a
  // lossless encoding of 8-bit RGB.
  const std::vector<Output> opaque = {
      {"rgb24.bmp", {"-pix_fmt", "bgr24"}},
      {"raw.tga", {"-pix_fmt", "bgr24", "-rle", "0"}},
      {"native.jp2", {"-c:v", "jpeg2000", "-pred", "1", "-pix_fmt", "rgb24"}},
      {"codestream.j2k", {"-c:v", "jpeg2000", "-pred", "1", "-format", "j2k"}},
      {"rgb.ppm", {}},
  };
  // These formats must carry alpha through unchanged, because the source has pixels with alpha
  // 128.
  const std::vector<Output> translucent = {
      {"bgra.bmp", {}},
      {"rle.tga", {"-pix_fmt", "bgra"}},
      {"bmp.ico", {"-c:v", "bmp", "-pix_fmt", "bgra"}},
      {"png.ico", {"-c:v", "png", "-pix_fmt", "rgba"}},
      {"openjpeg.jp2", {"-c:v", "libopenjpeg", "-numresolution", "1", "-pix_fmt", "rgba"}},
      {"rgba.pam", {"-pix_fmt", "rgba"}},
  };
  for (const bool alpha : {false, true}) {
    const std::string rgba = sourceRgba(alpha);
    const std::string source =
        write(alpha ? "source.pam" : "source.ppm", alpha ? pamFile(rgba) : ppmFile(rgba));
    for (const std::string& file : convert(source, alpha ? translucent : opaque)) {
      SCOPED_TRACE(file);
      const std::optional<StillPixels> pixels = decodePath(file);
      ASSERT_TRUE(pixels);
      EXPECT_EQ(pixels->width, kWidth);
      EXPECT_EQ(pixels->height, kHeight);
      EXPECT_EQ(asString(pixels->rgba), rgba);
      // Opaque files also yield four bytes a pixel with alpha 255, so this flag is what tells the
      // two kinds apart.
      EXPECT_EQ(pixels->hasAlpha, alpha);
    }
  }
}

// Palette, 16-bit, grey and subsampled layouts, against the ffmpeg tool's decode of each.
TEST_F(FfmpegStillTest, OtherLayoutsMatchTheReferenceDecode) {
  const std::string source = write("source.ppm", ppmFile(sourceRgba(false)));
  std::vector<Output> outputs;
  for (const auto& [name, pixelFormat] :
       std::vector<std::pair<const char*, const char*>>{{"pal8.bmp", "pal8"},
                                                        {"rgb555.bmp", "rgb555"},
                                                        {"gray.bmp", "gray"},
                                                        {"pal8.tga", "pal8"},
                                                        {"gray.tga", "gray"},
                                                        {"gray.pgm", "gray"},
                                                        {"gray16.pgm", "gray16be"},
                                                        {"rgb48.ppm", "rgb48be"},
                                                        {"mono.pbm", "monow"},
                                                        {"gray.jp2", "gray"},
                                                        {"yuv444.j2k", "yuv444p"}}) {
    outputs.push_back({name, {"-pix_fmt", pixelFormat}});
  }
  const std::vector<std::string> files = convert(source, outputs);
  // The references are made from the converted files, not from the source. A layout such as rgb555
  // or gray has already lost colour by then, and only the decoding step is to be compared.
  const std::vector<std::string> references = referenceRgba(files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const std::optional<StillPixels> pixels = decodePath(files[i]);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(asString(pixels->rgba), references[i]);
    EXPECT_FALSE(pixels->hasAlpha);
  }
}

TEST_F(FfmpegStillTest, HandWrittenFilesDecode) {
  const std::string redGreen = "\x00\x00\xff\x00\xff\x00\x00\x00"s;  // and the row's padding
  const std::string blueWhite = "\xff\x00\x00\xff\xff\xff\x00\x00"s;
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::uint8_t> rgba;
  };
  // The two 24-bit BMPs hold the same pixel bytes. With height -2 the red-green row is on top;
  // with height 2 the blue-white row, written last, is. The RLE8 picture also runs upwards: its
  // first coded row, four reds, comes out at the bottom, under blue, blue, red, red.
  const std::vector<Case> cases = {
      {"top-down BMP",
       bmpFile(2, -2, 24, 0, "", redGreen + blueWhite),
       {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}},
      {"bottom-up BMP",
       bmpFile(2, 2, 24, 0, "", redGreen + blueWhite),
       {0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255}},
      {"RLE8 BMP",
       bmpFile(4, 2, 8, 1, kTwoColours, kRle8Pixels),
       {0,   0, 255, 255, 0,   0, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255,
        255, 0, 0,   255, 255, 0, 0,   255, 255, 0, 0, 255, 255, 0, 0, 255}},
      // TGA's rows run from the bottom unless the descriptor says otherwise.
      {"bottom-up TGA",
       "\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x02\x00\x18\x00"
       "\x00\x00\xff\xff\x00\x00"s,
       {0, 0, 255, 255, 255, 0, 0, 255}},
      {"ASCII PPM", "P3\n2 1\n255\n255 0 10  1 2 3\n", {255, 0, 10, 255, 1, 2, 3, 255}},
      {"ASCII PGM", "P2\n2 1\n255\n7 200\n", {7, 7, 7, 255, 200, 200, 200, 255}},
      {"ASCII PBM", "P1\n2 1\n1 0\n", {0, 0, 0, 255, 255, 255, 255, 255}},
      {"16-bit PPM", "P6\n1 1\n65535\n\xff\xff\x80\x00\x00\xff"s, {255, 128, 1, 255}},
  };
  // In the 16-bit case the samples FFFF, 8000 and 00FF become 255, 128 and 1. Keeping only the
  // high byte would turn the last one into 0, so that value checks the rounding.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<StillPixels> pixels = decodeBytes(c.bytes);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->rgba, c.rgba);
  }
}

TEST_F(FfmpegStillTest, FirstPictureOfASequenceAndLargestOfAnIcon) {
  // One BGR pixel and a byte of padding make a row of 4 bytes.
  const std::string red = bmpFile(1, 1, 24, 0, "", "\x00\x00\xff\x00"s);
  const std::string blue = bmpFile(1, 1, 24, 0, "", "\xff\x00\x00\x00"s);
  // The second BMP simply follows the first; the extra bytes must neither replace the first
  // picture nor cause a refusal.
  const std::optional<StillPixels> first = decodeBytes(red + blue);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255}));

  // Icons: one of 64 x 48 between two of 7 x 5, and one with a 256 x 256 PNG (which the
  // directory names 0 x 0) between BMPs; the BMP with alpha wins over its palette twin.
  const std::string rgba = sourceRgba(true);
  const std::string source = write("source.pam", pamFile(rgba));
  // The source is opened three times so that each copy can have its own size and pixel format. The
  // largest lies in the middle, where taking either the first or the last entry would miss it.
  ffmpeg({"-i",
          source,
          "-i",
          source,
          "-i",
          source,
          "-filter_complex",
          "[1]scale=64:48[mid]",
          "-map",
          "0",
          "-map",
          "[mid]",
          "-map",
          "2",
          "-c:v",
          "bmp",
          "-pix_fmt:0",
          "pal8",
          "-pix_fmt:1",
          "bgra",
          "-pix_fmt:2",
          "bgra",
          "-f",
          "ico",
          dir_ / "three.ico"});
  // The icon directory has one byte per side, so 256 is written as 0. Ranking the raw bytes would
  // make the largest picture look like the smallest.
  ffmpeg({"-i",
          source,
          "-i",
          source,
          "-i",
          source,
          "-filter_complex",
          "[1]scale=256:256[big]",
          "-map",
          "0",
          "-map",
          "[big]",
          "-map",
          "2",
          "-c:v:0",
          "bmp",
          "-pix_fmt:0",
          "pal8",
          "-c:v:1",
          "png",
          "-pix_fmt:1",
          "rgba",
          "-c:v:2",
          "bmp",
          "-pix_fmt:2",
          "bgra",
          "-f",
          "ico",
          dir_ / "vista.ico"});
  // Both pictures are 7 x 5, so size cannot decide between them. The palette one comes first,
  // which means that keeping the first of equals would give the wrong picture.
  ffmpeg({"-i", source, "-i", source, "-map", "0", "-map", "1", "-c:v", "bmp", "-pix_fmt:0", "pal8",
          "-pix_fmt:1", "bgra", "-f", "ico", dir_ / "twins.ico"});
  for (const auto& [name, side] :
       std::vector<std::pair<std::string, int>>{{"three.ico", 64}, {"vista.ico", 256}}) {
    const std::optional<StillPixels> icon = decodePath(dir_ / name);
    ASSERT_TRUE(icon) << name;
    EXPECT_EQ(icon->width, side) << name;
  }
  const std::optional<StillPixels> twins = decodePath(dir_ / "twins.ico");
  ASSERT_TRUE(twins);
  // The source has alpha 128 in places, which the exact comparison finds only in the BGRA twin.
  EXPECT_EQ(asString(twins->rgba), rgba);
  EXPECT_TRUE(twins->hasAlpha);
}

// Each file cut inside its pixels: halfway, and one byte short of the last pixel.
TEST_F(FfmpegStillTest, TruncatedFilesAreRefused) {
  const std::vector<Output> outputs = {
      {"bgra.bmp", {}},
      {"rgb24.bmp", {"-pix_fmt", "bgr24"}},
      {"pal8.bmp", {"-pix_fmt", "pal8"}},
      {"rle.tga", {"-pix_fmt", "bgra"}},
      {"raw.tga", {"-pix_fmt", "bgr24", "-rle", "0"}},
      {"bmp.ico", {"-c:v", "bmp", "-pix_fmt", "bgra"}},
      {"png.ico", {"-c:v", "png", "-pix_fmt", "rgba"}},
      {"native.jp2", {"-c:v", "jpeg2000"}},
      {"codestream.j2k", {"-c:v", "jpeg2000", "-format", "j2k"}},
      {"openjpeg.jp2", {"-c:v", "libopenjpeg", "-numresolution", "1"}},
      {"rgb.ppm", {}},
      {"gray.pgm", {"-pix_fmt", "gray"}},
      {"rgba.pam", {"-pix_fmt", "rgba"}},
  };
  const std::string source = write("source.pam", pamFile(sourceRgba(true)));
  for (const std::string& file : convert(source, outputs)) {
    const std::string whole = harness::read_file(file);
    // Each file must decode whole, or the refusals below could have another cause.
    ASSERT_TRUE(decodeBytes(whole)) << file;
    // Taking one byte off a TGA would only damage its footer, with the pixels complete. The footer
    // is therefore removed along with that byte.
    const std::size_t footer = file.ends_with(".tga") ? 26 : 0;  // TGA 2's, after the pixels
    for (const std::size_t length : {whole.size() / 2, whole.size() - footer - 1}) {
      EXPECT_FALSE(decodeBytes(whole.substr(0, length))) << file << " cut to " << length;
    }
  }
  const std::string rle = bmpFile(4, 2, 8, 1, kTwoColours, kRle8Pixels);
  // The last two bytes are the end-of-bitmap code. All eight pixels are still present, yet the
  // file must be refused.
  EXPECT_FALSE(decodeBytes(rle.substr(0, rle.size() - 2))) << "RLE codes without their end";
}

TEST_F(FfmpegStillTest, DamagedFilesAreRefused) {
  const std::string source = write("source.pam", pamFile(sourceRgba(true)));
  const std::vector<std::string> files =
      convert(source, {{"a.bmp", {}},
                       {"a.j2k", {"-format", "j2k"}},
                       {"a.ico", {"-c:v", "png", "-pix_fmt", "rgba"}}});
  const std::string bmp = harness::read_file(files[0]);
  const std::string j2k = harness::read_file(files[1]);
  const std::string ico = harness::read_file(files[2]);
  // Overwrites bytes in place and keeps the file's length, so each case differs from a good file
  // in one field only.
  auto patched = [](std::string bytes, std::size_t at, const std::string& with) {
    return bytes.replace(at, with.size(), with);
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The BMP offsets follow the layout bmpFile writes: 10 is the start of the pixels, 18 the width
  // and 28 the bits per pixel. Offset 18 of the icon is where its first directory entry says the
  // picture begins, and offset 40 of the codestream is its component count.
  const std::vector<Case> cases = {
      {"BMP of 7 bits a pixel", patched(bmp, 28, le16(7))},
      {"BMP with its pixels past the end", patched(bmp, 10, le32(4000))},
      {"BMP of zero width", patched(bmp, 18, le32(0))},
      {"JPEG 2000 with no components", patched(j2k, 40, le16(0))},
      {"icon whose PNG fails its checksum", patched(ico, ico.size() - 40, "\x5a\xa5")},
      {"icon whose picture lies past the end", patched(ico, 18, le32(100000))},
      {"PPM of no width", "P6\nx 1\n255\n\x01\x02\x03"},
      {"PAM of no depth", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 0\nMAXVAL 255\nENDHDR\n\x01"},
      {"colour-mapped TGA without its map",
       "\x00\x01\x01\x00\x00\x00\x01\x18\x00\x00\x00\x00\x01\x00\x01\x00\x08\x00"s},
  };
  // Nothing reaches standard error, which galleryscout must never write.
  const std::string written = standardErrorOf(dir_ / "stderr", [&] {
    // GoogleTest reports failures on standard output, so an EXPECT failing here does not add to
    // the captured text.
    for (const Case& c : cases) {
      EXPECT_FALSE(decodeBytes(c.bytes)) << c.what;
    }
  });
  EXPECT_EQ(written, "");
}

// Over the side or the pixel limit is refused, whether a header check or the decoder's
// buffer check reads the size (BMP, TGA and a codestream in the header; icons from their
// directory; JP2 and Netpbm in the decoder).
TEST_F(FfmpegStillTest, PicturesOverTheLimitsAreRefused) {
  // 40 x 25 is exactly 1000 pixels with a side of exactly 40, so both limits are inclusive. 41 x
  // 10 and 10 x 41 break only the side limit, and 32 x 32, with 1024 pixels, only the pixel limit.
  const StillLimits limits{1000, 40};
  const std::string source = write("source.ppm", ppmFile(sourceRgba(false)));
  for (const auto& [size, fits] : std::vector<std::pair<std::string, bool>>{
           {"40:25", true}, {"41:10", false}, {"10:41", false}, {"32:32", false}}) {
    std::vector<Output> outputs;
    for (const auto& [name, codecOptions] :
         std::vector<std::pair<std::string, std::string>>{{"a.bmp", "-pix_fmt bgr24"},
                                                          {"a.tga", "-pix_fmt bgr24"},
                                                          {"a.jp2", "-pix_fmt rgb24"},
                                                          {"a.j2k", "-format j2k"},
                                                          {"a.ico", "-c:v png -pix_fmt rgba"},
                                                          {"a.ppm", "-pix_fmt rgb24"},
                                                          {"a.pam", "-pix_fmt rgba"}}) {
      // Builds names such as 40x25a.bmp. The cuts at fixed positions need sizes of two digits, a
      // colon and two digits.
      Output output{size.substr(0, 2) + "x" + size.substr(3) + name, {"-vf", "scale=" + size}};
      std::istringstream words(codecOptions);
      // Splits the options at spaces, since the tool takes each word as a separate argument.
      for (std::string word; words >> word;) output.options.push_back(word);
      outputs.push_back(output);
    }
    for (const std::string& file : convert(source, outputs)) {
      EXPECT_EQ(decodePath(file, limits).has_value(), fits) << file;
    }
  }
}

long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives this in KiB. It is the highest value since the process started and never goes
  // down.
  return usage.ru_maxrss;
}

// A few bytes of RLE declaring a huge picture: 60000 x 60000, and 12000 x 12000, which FFmpeg's
// own checks let through and whose conversion alone would take 576 MB.
TEST_F(FfmpegStillTest, DeclaredSizeIsRefusedBeforeAllocating) {
  // This code is the only pixel data, and run-length coding permits that for any declared size.
  // Each file is thus 64 bytes long, whatever it claims.
  const std::string endOfBitmap = "\x00\x01"s;
  // 60000 breaks both limits. 12000 is within the side limit of 30000, but its 144 million pixels
  // exceed the 100 million allowed.
  for (const int side : {60000, 12000}) {
    const long before = peakRssKiB();
    EXPECT_FALSE(decodeBytes(bmpFile(side, side, 8, 1, kTwoColours, endOfBitmap))) << side;
    // The difference is how far the decode pushed the peak up. The bound is 64 MiB, far below what
    // a buffer for either picture would need.
    EXPECT_LT(peakRssKiB() - before, 64 * 1024) << side;
  }
  // Within the limits the same file decodes: the refusal is the limits'.
  EXPECT_TRUE(decodeBytes(bmpFile(600, 600, 8, 1, kTwoColours, endOfBitmap)));
}

TEST_F(FfmpegStillTest, DescriptorIsReadFromItsStartAndLeftOpen) {
  const std::string path = write("a.ppm", ppmFile(sourceRgba(false)));
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  // Offset 5 is past the format's first bytes, so a decoder reading from the current position
  // would not recognise the file.
  ASSERT_EQ(::lseek(fd.get(), 5, SEEK_SET), 5);
  EXPECT_TRUE(decodeStill(fd.get(), kLimits));
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 5);
  // A second decode works only if the first neither closed the descriptor nor depended on where it
  // stood.
  EXPECT_TRUE(decodeStill(fd.get(), kLimits));
}

TEST_F(FfmpegStillTest, EmptyFileFifoAndOtherFormatsAreRefused) {
  EXPECT_FALSE(decodeBytes(""));
  EXPECT_FALSE(decodeBytes("hello, world\n"));
  EXPECT_FALSE(decodePath(convertOne(write("s.ppm", ppmFile(sourceRgba(false))), "b.png", {})));

  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening for both reading and writing keeps open() from waiting for another process. It also
  // means the pipe never reports its end, so a decoder that waited for more data would hang.
  support::UniqueFd fd(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  // The two bytes are a BMP's signature, so the pipe does not look empty or foreign to a decoder
  // that reads it.
  ASSERT_EQ(::write(fd.get(), "BM", 2), 2);
  EXPECT_FALSE(decodeStill(fd.get(), kLimits));
}

TEST(LooksLikeStill, KnowsItsFormatsAndNoOthers) {
  auto looks = [](const std::string& head) {
    return looksLikeStill(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
  };
  EXPECT_TRUE(looks(bmpFile(1, 1, 24, 0, "", std::string(4, '\0'))));
  // The length is given because the head contains zero bytes, at which a plain literal would stop.
  EXPECT_TRUE(
      looks(std::string("\x00\x00\x01\x00\x01\x00\x10\x10\x00\x00\x01\x00\x20\x00"
                        "\x68\x04\x00\x00\x16\x00\x00\x00",
                        22)));  // icon
  EXPECT_TRUE(
      looks(std::string("\x00\x00\x02\x00\x01\x00\x20\x20\x00\x00\x01\x00\x20\x00"
                        "\xa8\x10\x00\x00\x16\x00\x00\x00",
                        22)));  // cursor
  EXPECT_TRUE(
      looks(std::string("\x00\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x00\x00\x07\x00"
                        "\x05\x00\x20\x08",
                        18)));  // RLE TGA with alpha
  EXPECT_TRUE(looks(std::string("\x00\x00\x00\x0cjP  \r\n\x87\n\x00\x00\x00\x14", 16)));
  EXPECT_TRUE(looks(std::string("\xff\x4f\xff\x51\x00\x2f", 6)));
  // The digit may be followed by any of several whitespace characters; the list covers line feed,
  // space, carriage return and tab.
  for (const char* netpbm : {"P1\n", "P2 ", "P3\r", "P4\t", "P5\n", "P6\n", "P7\n"}) {
    EXPECT_TRUE(looks(netpbm)) << netpbm;
  }

  EXPECT_FALSE(looks(""));
  // The right signature with nothing after it is not enough to be taken for a BMP.
  EXPECT_FALSE(looks("BM"));
  EXPECT_FALSE(looks("P8\n"));
  EXPECT_FALSE(looks("PF\n"));  // floating point, for HDR tools
  // From here on come the openings of other picture formats, among them PNG, JPEG, GIF, TIFF, WebP
  // and HEIF, which must not be claimed.
  EXPECT_FALSE(looks(std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x07", 20)));
  EXPECT_FALSE(looks(std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01", 16)));
  EXPECT_FALSE(looks("GIF89a\x07\x00\x05\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00"));
  EXPECT_FALSE(
      looks(std::string("II*\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 18)));
  EXPECT_FALSE(looks("RIFF\x10\x00\x00\x00WEBPVP8L\x00\x00\x00\x00\x00\x00"));
  // Starts with zero bytes, as the icon and TGA heads above do, and must still be told apart from
  // them.
  EXPECT_FALSE(
      looks(std::string("\x00\x00\x00\x18"
                        "ftypheic\x00\x00\x00\x00mif1heic",
                        24)));
  EXPECT_FALSE(
      looks(std::string("\xff\x0a\xfa\x7f\x01\x90\x08\x06\x01\x00\x48\x00\x4b\x38\x00\x00", 16)));
}

}  // namespace
