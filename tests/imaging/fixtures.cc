/*
 * Writes pictures of known content in several formats, and finds through separate tools the
 * colours a reader should get from them. A tagged patch goes from storedValues, which turns an
 * sRGB colour into the profile's own numbers, to writePatch, which embeds the profile through
 * writePixels. The HEIF writers fill a plane themselves and pass everything they made to
 * encodeWithNclx, which frees it. Reference colours come from the vips and ffmpeg commands, run as
 * processes of their own. Encoding failures show up as gtest failures, while the functions that
 * measure a colour with a tool throw.
 */
#include "imaging/fixtures.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <vips/vips.h>

#include <cstdlib>
#include <stdexcept>

#include "harness/run_program.h"
#include "harness/temp_dir.h"

namespace fixtures {
namespace {

void startVips() {
  // The result is kept from the first call, so libvips is started once and a failed start makes
  // later calls throw as well.
  static bool started = vips_init("imaging-fixtures") == 0;
  if (!started) throw std::runtime_error("vips does not start");
  // Files are rewritten under the same names: a cached load would give the old picture.
  vips_cache_set_max(0);
}

// The caller closes the profile. Profile::none must be handled before the call, as iccProfile and
// storedValues do: here it would fall into the Display P3 branch.
cmsHPROFILE openProfile(Profile profile) {
  cmsCIExyY d65{0.3127, 0.3290, 1.0};
  if (profile == Profile::srgb) return cmsCreate_sRGBProfile();
  cmsToneCurve* curve = nullptr;
  cmsCIExyYTRIPLE primaries{};
  if (profile == Profile::adobeRgb) {
    primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    // The Adobe RGB exponent is the exact fraction 563 / 256 = 2.19921875, not a rounded 2.2.
    curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
  } else {
    // Display P3: the P3 primaries with sRGB's tone curve.
    primaries = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    // Order of the parameters: exponent, scale, offset, slope of the straight part, and the input
    // where the power part begins. Input 1 gives ((1 + 0.055) / 1.055) ^ 2.4 = 1.
    const double srgbCurve[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
  }
  // The three channels share one curve, so it is freed once; the profile holds its own copy by
  // then.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE made = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsFreeToneCurve(curve);
  return made;
}

// Encodes image with its nclx box into path, and frees what the writer made.
void encodeWithNclx(const std::string& path, heif_context* context, heif_encoder* encoder,
                    heif_image* image, heif_color_profile_nclx* nclx) {
  // Declares that the samples use the whole code range rather than the narrower video range.
  nclx->full_range_flag = 1;
  // The box is given twice: here it describes the input samples, in the options below it says what
  // the file shall carry.
  heif_image_set_nclx_color_profile(image, nclx);
  heif_encoding_options* options = heif_encoding_options_alloc();
  // By default libheif leaves the box out, for old macOS readers.
  options->macOS_compatibility_workaround_no_nclx_profile = 0;
  options->output_nclx_profile = nclx;
  heif_image_handle* handle = nullptr;
  // An expectation rather than an assertion, so that a failed encode still reaches the releases
  // below.
  EXPECT_EQ(heif_context_encode_image(context, image, encoder, options, &handle).code,
            heif_error_Ok);
  heif_encoding_options_free(options);
  EXPECT_EQ(heif_context_write_to_file(context, path.c_str()).code, heif_error_Ok);
  // The handle stays null when nothing was encoded.
  if (handle) heif_image_handle_release(handle);
  // The box, image, encoder and context all come from the caller, which must not touch them after
  // this.
  heif_nclx_color_profile_free(nclx);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(context);
}

}  // namespace

// The tolerance holds per channel, not for the sum: with 2, (10,10,10) and (12,8,12) are near.
bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

std::string text(Rgb c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

const char* profileName(Profile profile) {
  switch (profile) {
    case Profile::none:
      return "untagged";
    case Profile::srgb:
      return "sRGB";
    case Profile::adobeRgb:
      return "Adobe RGB";
    case Profile::displayP3:
      return "Display P3";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new enumerator is not handled.
  return "?";
}

std::string iccProfile(Profile profile) {
  // An empty string means no profile, and writePixels then embeds none.
  if (profile == Profile::none) return {};
  cmsHPROFILE p = openProfile(profile);
  cmsUInt32Number size = 0;
  // Without a buffer this call just reports the size needed; the second one fills the string.
  cmsSaveProfileToMem(p, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(p, bytes.data(), &size);
  cmsCloseProfile(p);
  return bytes;
}

// Profile for one-band pictures: a D65 white and a pure power curve with the given exponent.
std::string greyIccProfile(double gamma) {
  cmsCIExyY d65{0.3127, 0.3290, 1.0};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsHPROFILE grey = cmsCreateGrayProfile(&d65, curve);
  cmsFreeToneCurve(curve);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(grey, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(grey, bytes.data(), &size);
  cmsCloseProfile(grey);
  return bytes;
}

// The numbers a file tagged with the profile must hold in order to show the given sRGB colour. An
// untagged file counts as sRGB, so its numbers stay as they are.
Rgb storedValues(Rgb srgb, Profile profile) {
  if (profile == Profile::none || profile == Profile::srgb) return srgb;
  cmsHPROFILE from = cmsCreate_sRGBProfile();
  cmsHPROFILE to = openProfile(profile);
  // Relative colorimetric, the same intent thirdPartySrgb asks for on the way back. Both ends have
  // 8 bits, so a round trip may land a step away from the start.
  cmsHTRANSFORM transform =
      cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  std::uint8_t in[3] = {static_cast<std::uint8_t>(srgb.r), static_cast<std::uint8_t>(srgb.g),
                        static_cast<std::uint8_t>(srgb.b)};
  std::uint8_t out[3] = {};
  cmsDoTransform(transform, in, out, 1);
  cmsDeleteTransform(transform);
  cmsCloseProfile(from);
  cmsCloseProfile(to);
  return {out[0], out[1], out[2]};
}

void writePixels(const std::string& path, const std::vector<std::uint8_t>& pixels, int width,
                 int height, int bands, const std::string& icc, int orientation) {
  startVips();
  // The image takes a copy of the pixels, so it does not depend on the caller's vector.
  VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height,
                                                     bands, VIPS_FORMAT_UCHAR);
  ASSERT_NE(image, nullptr);
  // Raw memory doesn't say what its bands mean: three or more are marked as sRGB, one or two as
  // grey.
  image->Type = bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
  if (!icc.empty()) vips_image_set_blob_copy(image, VIPS_META_ICC_NAME, icc.data(), icc.size());
  // Orientation 1 is upright, which is also what a missing tag means, so none is written for it.
  if (orientation != 1) vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
  // The suffix of the path picks the format, and options may follow it in brackets, as writePatch
  // does for JPEG.
  int failed = vips_image_write_to_file(image, path.c_str(), nullptr);
  EXPECT_EQ(failed, 0) << path << ": " << vips_error_buffer();
  // The error buffer is shared by the whole process; left full, it would put this message in front
  // of a later one.
  vips_error_clear();
  g_object_unref(image);
}

// The picture is computed piece by piece while it is saved, so no full pixel buffer is built here.
// At 12000 x 9000, one such as writePatch fills would take 324 million bytes.
void writeLargeJpegPatch(const std::string& path, Rgb colour, int width, int height) {
  startVips();
  VipsImage* black = nullptr;
  ASSERT_EQ(vips_black(&black, width, height, "bands", 3, nullptr), 0) << vips_error_buffer();
  // Each sample becomes 0 * black + colour, which is the wanted colour everywhere.
  double zero[3] = {0, 0, 0};
  double values[3] = {static_cast<double>(colour.r), static_cast<double>(colour.g),
                      static_cast<double>(colour.b)};
  VipsImage* flat = nullptr;
  // Asks for 8-bit output, as vips_linear would otherwise produce floating point samples.
  int failed = vips_linear(black, &flat, zero, values, 3, "uchar", TRUE, nullptr);
  // The result keeps its own reference to its input, so ours can go at once, before the assertion
  // may return.
  g_object_unref(black);
  ASSERT_EQ(failed, 0) << vips_error_buffer();
  flat->Type = VIPS_INTERPRETATION_sRGB;
  EXPECT_EQ(vips_jpegsave(flat, path.c_str(), "Q", 95, nullptr), 0) << vips_error_buffer();
  vips_error_clear();
  g_object_unref(flat);
}

// The colour is written as given, without conversion: for a tagged patch, pass it through
// storedValues first.
void writePatch(const std::string& path, Rgb stored, Profile profile, int width, int height) {
  std::vector<std::uint8_t> pixels;
  // The cast comes first so that the product is computed in size_t rather than int.
  pixels.reserve(static_cast<std::size_t>(width) * height * 3);
  for (int i = 0; i < width * height; ++i) {
    pixels.push_back(static_cast<std::uint8_t>(stored.r));
    pixels.push_back(static_cast<std::uint8_t>(stored.g));
    pixels.push_back(static_cast<std::uint8_t>(stored.b));
  }
  // Only names ending in .jpg get the quality option; with others the saver keeps its defaults.
  writePixels(path.ends_with(".jpg") ? path + "[Q=95]" : path, pixels, width, height, 3,
              iccProfile(profile));
}

Rgb thirdPartySrgb(const std::string& path, const std::string& scratchDir) {
  startVips();
  // The name is fixed, so a later call with the same directory overwrites the earlier result.
  std::string converted = scratchDir + "/reference.png";
  VipsImage* header = vips_image_new_from_file(path.c_str(), nullptr);
  if (header == nullptr) throw std::runtime_error("unreadable fixture " + path);
  // An untagged file is taken to be sRGB already and is read directly, without the conversion.
  bool tagged = vips_image_get_typeof(header, VIPS_META_ICC_NAME) != 0;
  g_object_unref(header);
  std::string source = path;
  if (tagged) {
    harness::RunOptions options;
    // Uses the profile inside the file as the source and sRGB as the target.
    options.args = {"icc_transform", path, converted, "srgb", "--embedded", "--intent", "relative"};
    harness::RunResult run = harness::run("/usr/bin/vips", options);
    if (run.status != 0) throw std::runtime_error("vips icc_transform failed: " + run.err);
    source = converted;
  }
  VipsImage* image = vips_image_new_from_file(source.c_str(), nullptr);
  if (image == nullptr) throw std::runtime_error("unreadable reference " + source);
  double* values = nullptr;
  int count = 0;
  // Reads the middle, pixel (32, 24) of a 64 x 48 picture, far from the edges. This suits a flat
  // patch, where the pixel stands for the whole.
  int failed = vips_getpoint(image, &values, &count, image->Xsize / 2, image->Ysize / 2, nullptr);
  g_object_unref(image);
  if (failed != 0 || count < 3) throw std::runtime_error("no reference pixel");
  Rgb rgb{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2])};
  g_free(values);
  return rgb;
}

void writeHeifNclx(const std::string& path, Rgb stored, int primaries, int width, int height) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  ASSERT_EQ(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code,
            heif_error_Ok);
  heif_encoder_set_lossy_quality(encoder, 95);
  heif_image* image = nullptr;
  heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
  // libheif chooses the row length in bytes, which may exceed width * 3, so rows must be stepped
  // by it.
  int stride = 0;
  std::uint8_t* rows = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The casts keep the offset from overflowing int. With a stride of 256, pixel (2, 1) starts
      // at 256 + 6 = 262.
      std::uint8_t* p =
          rows + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 3;
      p[0] = static_cast<std::uint8_t>(stored.r);
      p[1] = static_cast<std::uint8_t>(stored.g);
      p[2] = static_cast<std::uint8_t>(stored.b);
    }
  }
  heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
  // The primaries are the caller's choice; the transfer is fixed to sRGB's curve. The samples are
  // not converted, so they must already be in those primaries.
  heif_nclx_color_profile_set_color_primaries(nclx, static_cast<std::uint16_t>(primaries));
  heif_nclx_color_profile_set_transfer_characteristics(nclx,
                                                       heif_transfer_characteristic_IEC_61966_2_1);
  heif_nclx_color_profile_set_matrix_coefficients(nclx, heif_matrix_coefficients_ITU_R_BT_601_6);
  encodeWithNclx(path, context, encoder, image, nclx);
}

void writeHeifHdr(const std::string& path, bool avif, int primaries, int transfer,
                  const std::function<Rgb10(int x, int y)>& pixel, int width, int height) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  ASSERT_EQ(heif_context_get_encoder_for_format(
                context, avif ? heif_compression_AV1 : heif_compression_HEVC, &encoder)
                .code,
            heif_error_Ok);
  heif_encoder_set_lossy_quality(encoder, 95);
  // Keeps colour at full resolution, so neighbouring pixels of different colours don't share
  // chroma samples.
  heif_encoder_set_parameter_string(encoder, "chroma", "444");
  heif_image* image = nullptr;
  heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RRGGBB_LE, &image);
  // Ten bits per channel, each held in two bytes, which makes six bytes per pixel.
  heif_image_add_plane(image, heif_channel_interleaved, width, height, 10);
  int stride = 0;
  std::uint8_t* rows = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p =
          rows + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 6;
      // The callback is asked once per pixel, row by row, and should return codes from 0 to 1023.
      Rgb10 v = pixel(x, y);
      int values[3] = {v.r, v.g, v.b};
      for (std::size_t c = 0; c < 3; ++c) {
        // Low byte first, as the LE layout wants: 940, or 0x3ac, is stored as ac 03.
        p[2 * c] = static_cast<std::uint8_t>(values[c] & 0xff);
        p[2 * c + 1] = static_cast<std::uint8_t>(values[c] >> 8);
      }
    }
  }
  heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
  heif_nclx_color_profile_set_color_primaries(nclx, static_cast<std::uint16_t>(primaries));
  heif_nclx_color_profile_set_transfer_characteristics(nclx, static_cast<std::uint16_t>(transfer));
  // The BT.2020 matrix is used whatever primaries and transfer are passed.
  heif_nclx_color_profile_set_matrix_coefficients(
      nclx, heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance);
  encodeWithNclx(path, context, encoder, image, nclx);
}

void writeAvifSequence(const std::string& path, int width, int height) {
  std::string size = std::to_string(width) + "x" + std::to_string(height);
  harness::RunOptions make;
  // At 5 frames a second, 0.2 s gives one red frame (220,30,30) and 0.4 s two blue ones
  // (30,30,220). The concatenation holds three frames with red first, so the colour a reader
  // returns tells which frame it took.
  make.args = {"-v",
               "error",
               "-y",
               "-f",
               "lavfi",
               "-i",
               "color=c=0xDC1E1E:size=" + size + ":rate=5:d=0.2,format=yuv444p",
               "-f",
               "lavfi",
               "-i",
               "color=c=0x1E1EDC:size=" + size + ":rate=5:d=0.4,format=yuv444p",
               "-filter_complex",
               "[0][1]concat=n=2:v=1",
               "-c:v",
               "libaom-av1",
               "-cpu-used",
               "8",
               path};
  harness::RunResult made = harness::run("/usr/bin/ffmpeg", make);
  EXPECT_EQ(made.status, 0) << made.err;
}

namespace {

// Code 16 selects PQ; any other number is taken as HLG, without a check.
const char* zscaleTransfer(int transfer) { return transfer == 16 ? "smpte2084" : "arib-std-b67"; }

// Sends one pixel through a filter, as raw bytes on standard input and output. The input must have
// the size its format implies: 3 bytes for rgb24, 6 for rgb48le.
std::string runFfmpeg(const std::string& input, const std::string& fromFormat,
                      const std::string& filter) {
  harness::RunOptions options;
  options.args = {"-v", "error", "-f",  "rawvideo", "-pix_fmt", fromFormat, "-s", "1x1",
                  "-i", "-",     "-vf", filter,     "-f",       "rawvideo", "-"};
  options.input = input;
  harness::RunResult run = harness::run("/usr/bin/ffmpeg", options);
  if (run.status != 0) throw std::runtime_error("ffmpeg: " + run.err);
  return run.out;
}

}  // namespace

// Turns an sRGB colour into 16-bit BT.2020 codes under the given transfer. zscaleSrgb goes the
// other way; the two must keep the same npl value, or white would not come back as white.
Rgb16 hdrCodesFor(Rgb srgb, int transfer) {
  std::string in{static_cast<char>(srgb.r), static_cast<char>(srgb.g), static_cast<char>(srgb.b)};
  std::string out =
      runFfmpeg(in, "rgb24",
                std::string("zscale=tin=iec61966-2-1:pin=bt709:min=gbr:t=") +
                    zscaleTransfer(transfer) + ":p=bt2020:m=gbr:npl=203," + "format=rgb48le");
  // One rgb48le pixel is exactly six bytes; checking that here keeps the reads below in bounds.
  if (out.size() != 6) throw std::runtime_error("ffmpeg gave no pixel");
  auto at = [&](std::size_t i) {
    // The casts stop bytes of 0x80 and above from turning negative. Bytes 34 12 give 0x1234 =
    // 4660.
    return static_cast<unsigned char>(out[2 * i]) |
           (static_cast<unsigned char>(out[2 * i + 1]) << 8);
  };
  return {at(0), at(1), at(2)};
}

Rgb zscaleSrgb(Rgb16 codes, int transfer) {
  std::string in;
  // The channel order and the low byte first are what rgb48le expects.
  for (int v : {codes.r, codes.g, codes.b}) {
    in += static_cast<char>(v & 0xff);
    in += static_cast<char>(v >> 8);
  }
  std::string out =
      runFfmpeg(in, "rgb48le",
                std::string("zscale=tin=") + zscaleTransfer(transfer) +
                    ":pin=bt2020:min=gbr:t=iec61966-2-1:p=bt709:m=gbr:npl=203," + "format=rgb24");
  if (out.size() != 3) throw std::runtime_error("ffmpeg gave no pixel");
  return {static_cast<unsigned char>(out[0]), static_cast<unsigned char>(out[1]),
          static_cast<unsigned char>(out[2])};
}

void writeCicpPng(const std::string& path, Rgb16 codes, int primaries, int transfer) {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  // The cicp tag came with version 4.4 of the ICC format, so the profile must declare that
  // version.
  cmsSetProfileVersion(profile, 4.4);
  // The last two fields are the matrix, 0 for plain RGB, and the full range flag.
  cmsVideoSignalType cicp{static_cast<cmsUInt8Number>(primaries),
                          static_cast<cmsUInt8Number>(transfer), 0, 1};
  // The rest of the profile is still sRGB, so a reader that ignores this tag shows the codes as
  // sRGB, and the difference can be seen.
  ASSERT_TRUE(cmsWriteTag(profile, cmsSigcicpTag, &cicp));
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string icc(size, '\0');
  cmsSaveProfileToMem(profile, icc.data(), &size);
  cmsCloseProfile(profile);
  startVips();
  constexpr int kWidth = 64, kHeight = 48;
  std::vector<std::uint16_t> pixels;
  for (int i = 0; i < kWidth * kHeight; ++i)
    pixels.insert(pixels.end(),
                  {static_cast<std::uint16_t>(codes.r), static_cast<std::uint16_t>(codes.g),
                   static_cast<std::uint16_t>(codes.b)});
  // The length is in bytes, not samples: 64 * 48 * 3 = 9216 samples make 18432 bytes.
  VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size() * 2, kWidth,
                                                     kHeight, 3, VIPS_FORMAT_USHORT);
  ASSERT_NE(image, nullptr);
  // Marks the samples as 16-bit colour, matching the format passed above.
  image->Type = VIPS_INTERPRETATION_RGB16;
  vips_image_set_blob_copy(image, VIPS_META_ICC_NAME, icc.data(), icc.size());
  EXPECT_EQ(vips_image_write_to_file(image, path.c_str(), nullptr), 0) << vips_error_buffer();
  vips_error_clear();
  g_object_unref(image);
}

void writeBmp(const std::string& path, Rgb colour, int width, int height, int declaredWidth,
              int declaredHeight) {
  // BMP rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and are rounded up to
  // 16.
  int rowBytes = (width * 3 + 3) / 4 * 4;
  std::string bytes;
  auto le = [&](std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::uint32_t data = static_cast<std::uint32_t>(rowBytes) * height;
  bytes += "BM";
  // The whole file: 14 bytes of file header, 40 of picture header, then the rows.
  le(54 + data, 4);
  le(0, 4);
  le(54, 4);
  le(40, 4);  // BITMAPINFOHEADER
  // A declared size other than 0 replaces the real one in the header alone; the rows and the byte
  // counts keep the real size.
  le(declaredWidth ? declaredWidth : width, 4);
  le(declaredHeight ? declaredHeight : height, 4);
  le(1, 2);
  le(24, 2);
  le(0, 4);  // no compression
  le(data, 4);
  le(2835, 4);
  le(2835, 4);
  le(0, 4);
  le(0, 4);
  // BMP stores the bottom row first, which makes no difference here as all rows are alike.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Pixels are stored blue first.
      bytes += static_cast<char>(colour.b);
      bytes += static_cast<char>(colour.g);
      bytes += static_cast<char>(colour.r);
    }
    bytes.append(static_cast<std::size_t>(rowBytes - width * 3), '\0');
  }
  harness::write_file(path, bytes);
}

// Encodes a real 64 x 48 grey picture and overwrites the size in its frame header, so the declared
// size and the coded data differ. Each side has two bytes, so 65535 is the limit; 300 is stored as
// 01 2c.
std::string jpegDeclaring(const std::string& dir, bool progressive, int bands, int width,
                          int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(64) * 48 * bands, 128);
  std::string path = dir + "/declaring.jpg";
  // Interlacing makes the file progressive, which decides the marker to look for below. Stripping
  // leaves out metadata, where the same two bytes might turn up earlier.
  writePixels(
      path + (progressive ? "[interlace,strip,subsample_mode=off]" : "[strip,subsample_mode=off]"),
      pixels, 64, 48, bands);
  std::string bytes = harness::read_file(path);
  std::size_t at = bytes.find(progressive ? "\xff\xc2" : "\xff\xc0");
  // Without a frame header, or with one cut short, the result is empty rather than a file with its
  // true size.
  if (at == std::string::npos || at + 9 > bytes.size()) return {};
  // Marker, length (2), precision (1), then height and width, big-endian.
  bytes[at + 5] = static_cast<char>(height >> 8);
  bytes[at + 6] = static_cast<char>(height & 0xff);
  bytes[at + 7] = static_cast<char>(width >> 8);
  bytes[at + 8] = static_cast<char>(width & 0xff);
  return bytes;
}

// The coded data is the same few bytes whatever size is declared, so a huge canvas costs nothing
// to write.
std::string gifDeclaring(int width, int height) {
  std::string gif = "GIF89a";
  auto le16 = [&](int v) {
    gif += static_cast<char>(v & 0xff);
    gif += static_cast<char>(v >> 8);
  };
  le16(width);
  le16(height);
  // The length is passed because the literal holds zero bytes, at which a plain C string would
  // end.
  gif += std::string("\x80\x00\x00", 3);  // a global table of two colours
  gif += std::string("\x00\x00\x00\xff\xff\xff", 6);
  gif += '\x2c';
  // The frame starts at (0, 0) and repeats the canvas size, so the two declarations agree.
  le16(0);
  le16(0);
  le16(width);
  le16(height);
  gif += '\x00';
  gif += std::string("\x02\x02\x44\x01\x00\x3b", 6);  // LZW data, end of blocks, trailer
  return gif;
}

void truncateBy(const std::string& path, std::size_t bytes) {
  std::string whole = harness::read_file(path);
  // Cuts from the end: 30 off 100 bytes leaves 70. The comparison keeps the unsigned subtraction
  // from wrapping, so a file no longer than the cut becomes empty.
  harness::write_file(path, whole.substr(0, whole.size() > bytes ? whole.size() - bytes : 0));
}

}  // namespace fixtures
