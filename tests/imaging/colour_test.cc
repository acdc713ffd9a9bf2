#include <fcntl.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <vips/vips.h>

#include <string>

#include "harness/run_program.h"
#include "harness/temp_dir.h"
#include "imaging/colour_tags.h"
#include "imaging/fixtures.h"
#include "platform/imaging/colour.h"
#include "platform/imaging/decode.h"
#include "platform/imaging/runtime.h"
#include "platform/support/unique_fd.h"

namespace {

using fixtures::lcmsSrgb;
using fixtures::Profile;
using fixtures::Rgb;

Rgb decodedCentre(const std::string& path) {
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  imaging::DecodeResult result = imaging::decode({fd.get(), 320, 320});
  if (!result.image) return {-1, -1, -1};
  const imaging::DecodedImage& image = *result.image;
  const std::uint8_t* p = image.pixels.get() + (image.height / 2) * image.stride +
                          static_cast<std::size_t>(image.width / 2) * 4;
  return {p[0], p[1], p[2]};
}

void expectNear(Rgb got, Rgb want, int tolerance, const std::string& what) {
  EXPECT_NEAR(got.r, want.r, tolerance) << what << ": " << text(got) << " for " << text(want);
  EXPECT_NEAR(got.g, want.g, tolerance) << what << ": " << text(got) << " for " << text(want);
  EXPECT_NEAR(got.b, want.b, tolerance) << what << ": " << text(got) << " for " << text(want);
}

constexpr Rgb kGreen{40, 200, 60}, kRed{220, 30, 30};

// Phone photos carry Display P3, camera photos often Adobe RGB: their values mean other
// colours than the same values in sRGB, and must be converted before they are shown.
TEST(ImagingColour, ProfiledPhotosComeOutAsTheThirdPartyReads) {
  harness::TempDir dir;
  for (Profile profile : {Profile::adobeRgb, Profile::displayP3, Profile::srgb, Profile::none}) {
    for (Rgb colour : {kGreen, kRed}) {
      for (std::string format : {"png", "jpg"}) {
        // These are the numbers that mean `colour` under this profile. A decoder that ignored the
        // profile would give back `stored` rather than `colour`.
        Rgb stored = fixtures::storedValues(colour, profile);
        std::string what = std::string(fixtures::profileName(profile)) + " " + text(colour) +
                           " stored " + text(stored) + " as " + format;
        std::string path = dir / ("patch." + format);
        fixtures::writePatch(path, stored, profile);
        // JPEG's own rounding of a flat patch stays within a step or two.
        int tolerance = format == "png" ? 1 : 3;
        Rgb reference = fixtures::thirdPartySrgb(path, dir.path());
        // The reference is first held against the intended colour, within 3 for PNG and 5 for
        // JPEG, which checks the fixture itself. The decoder is then held to the reference more
        // tightly, within 1 or 3.
        expectNear(reference, colour, tolerance + 2, what + ", the reference");
        expectNear(decodedCentre(path), reference, tolerance, what);
      }
    }
  }
}

// HEIF and AVIF files may name their primaries in an "nclx" box instead of an ICC profile.
TEST(ImagingColour, HeifPrimariesAreConverted) {
  harness::TempDir dir;
  // Each primaries code is paired with the profile used to compute the stored values, so a correct
  // conversion gives the original colour back.
  struct Case {
    int primaries;
    Profile meaning;
  } cases[] = {{12, Profile::displayP3}, {1, Profile::srgb}};
  for (const Case& c : cases) {
    for (Rgb colour : {kGreen, kRed}) {
      std::string path = dir / "patch.heic";
      fixtures::writeHeifNclx(path, fixtures::storedValues(colour, c.meaning), c.primaries);
      // HEVC's own rounding of a flat patch, through YUV.
      expectNear(decodedCentre(path), colour, 5,
                 "primaries " + std::to_string(c.primaries) + " " + text(colour));
    }
  }
}

TEST(ImagingColour, KnowsSrgbProfilesFromOthers) {
  // This test calls libvips directly, with no decode before it, so the runtime is started here.
  ASSERT_TRUE(imaging::start());
  struct Case {
    Profile profile;
    bool srgb;
  } cases[] = {{Profile::srgb, true}, {Profile::adobeRgb, false}, {Profile::displayP3, false}};
  for (const Case& c : cases) {
    std::string icc = fixtures::iccProfile(c.profile);
    EXPECT_EQ(imaging::isSrgbProfile(icc.data(), icc.size()), c.srgb)
        << fixtures::profileName(c.profile);
  }
  // libvips' own sRGB profile, the one it attaches after a transform.
  VipsImage* black = nullptr;
  VipsImage* converted = nullptr;
  ASSERT_EQ(vips_black(&black, 4, 4, "bands", 3, nullptr), 0);
  ASSERT_EQ(vips_icc_transform(black, &converted, "srgb", "input_profile", "srgb", nullptr), 0);
  const void* icc = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(vips_image_get_blob(converted, VIPS_META_ICC_NAME, &icc, &size), 0);
  EXPECT_TRUE(imaging::isSrgbProfile(icc, size)) << "libvips' sRGB";
  // `icc` points into the metadata of `converted`, so the image may be released only after the
  // profile has been examined.
  g_object_unref(converted);
  g_object_unref(black);
  // At 200 bytes this is longer than the 128-byte ICC header, so being too short for a header is
  // not what rules it out.
  std::string garbage(200, 'x');
  EXPECT_FALSE(imaging::isSrgbProfile(garbage.data(), garbage.size()));
}

// A CMYK JPEG without a profile is read with libvips' fallback CMYK profile, as before.
TEST(ImagingColour, UntaggedCmykKeepsItsFallbackProfile) {
  harness::TempDir dir;
  ASSERT_TRUE(imaging::start());
  VipsImage* black = nullptr;
  VipsImage* ink = nullptr;
  ASSERT_EQ(vips_black(&black, 32, 32, "bands", 4, nullptr), 0);
  // Full cyan, nothing else.
  double add[] = {255, 0, 0, 0}, times[] = {1, 1, 1, 1};
  ASSERT_EQ(vips_linear(black, &ink, times, add, 4, "uchar", TRUE, nullptr), 0);
  // Until now the four bands are plain numbers; this tag makes the JPEG saver treat them as ink.
  ink->Type = VIPS_INTERPRETATION_CMYK;
  std::string path = dir / "cyan.jpg";
  ASSERT_EQ(vips_jpegsave(ink, path.c_str(), "Q", 95, nullptr), 0) << vips_error_buffer();
  g_object_unref(ink);
  g_object_unref(black);
  VipsImage* loaded = vips_image_new_from_file(path.c_str(), nullptr);
  ASSERT_NE(loaded, nullptr);
  VipsImage* srgb = nullptr;
  ASSERT_EQ(vips_colourspace(loaded, &srgb, VIPS_INTERPRETATION_sRGB, nullptr), 0);
  double* values = nullptr;
  int count = 0;
  // vips_getpoint allocates the array, which the caller must g_free. Point (16, 16) is the middle
  // of the 32 x 32 picture, the same pixel decodedCentre reads, since a small picture is not
  // enlarged.
  ASSERT_EQ(vips_getpoint(srgb, &values, &count, 16, 16, nullptr), 0);
  Rgb reference{static_cast<int>(values[0]), static_cast<int>(values[1]),
                static_cast<int>(values[2])};
  g_free(values);
  g_object_unref(srgb);
  g_object_unref(loaded);
  // Agreement alone would not show that ink was converted at all, so the reference must also look
  // like cyan.
  EXPECT_LT(reference.r, 100) << "cyan has little red: " << text(reference);
  expectNear(decodedCentre(path), reference, 2, "cyan CMYK");
}

// What a third-party tool reads from a fixture: vipsheader's EXIF fields, pngcheck's chunks.
std::string toolSays(const std::string& tool, std::vector<std::string> args) {
  harness::RunOptions options;
  options.args = std::move(args);
  harness::RunResult run = harness::run(tool, options);
  EXPECT_EQ(run.status, 0) << tool << ": " << run.err;
  return run.out;
}

// A camera set to Adobe RGB writes no profile: EXIF says "uncalibrated", and the DCF
// interoperability index "R03". Anything else leaves the values as sRGB.
TEST(ImagingColour, CameraJpegsMarkedAdobeRgbInExifAreConverted) {
  harness::TempDir dir;
  Rgb adobeGreen = fixtures::storedValues(kGreen, Profile::adobeRgb);
  struct Case {
    const char* name;
    Rgb stored;
    int colorSpace;
    const char* index;
    Rgb want;
  } cases[] = {
      {"uncalibrated, R03", adobeGreen, 65535, "R03", kGreen},
      {"sRGB, R98", kGreen, 1, "R98", kGreen},
      {"uncalibrated, no index", adobeGreen, 65535, "", adobeGreen},
      {"uncalibrated, R98", adobeGreen, 65535, "R98", adobeGreen},
  };
  for (const Case& c : cases) {
    std::string path = dir / "camera.jpg";
    fixtures::writeExifTaggedJpeg(path, c.stored, c.colorSpace, c.index);
    std::string fields = toolSays("/usr/bin/vipsheader", {"-a", path});
    ASSERT_NE(fields.find("exif-ifd2-ColorSpace: " + std::to_string(c.colorSpace)),
              std::string::npos)
        << c.name << ": " << fields;
    if (*c.index) {
      ASSERT_NE(fields.find(std::string("exif-ifd4-InteroperabilityIndex: ") + c.index),
                std::string::npos)
          << c.name << ": " << fields;
    }
    expectNear(decodedCentre(path), c.want, 3, c.name);
  }
}

TEST(ImagingColour, GreyProfilesApplyTheirToneCurve) {
  harness::TempDir dir;
  std::string icc = fixtures::greyIccProfile(1.8);
  for (const char* name : {"grey.jpg", "grey.png"}) {
    std::string path = dir / name;
    fixtures::writePixels(path, std::vector<std::uint8_t>(std::size_t{64} * 48, 128), 64, 48, 1,
                          icc);
    Rgb want = fixtures::thirdPartySrgb(path, dir.path());
    ASSERT_GT(want.g, 140) << name << ": the reference does not apply the curve";
    expectNear(decodedCentre(path), want, 2, name);
  }
}

// libpng's order: an sRGB chunk wins over gAMA and cHRM; gAMA gives the tone curve and
// cHRM the primaries.
TEST(ImagingColour, PngColourChunksAreHonouredInLibpngsOrder) {
  harness::TempDir dir;
  cmsCIExyY d65{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE bt2020{{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
  cmsCIExyYTRIPLE srgb{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
  fixtures::PngChunk wide =
      fixtures::chromaticitiesChunk(0.3127, 0.3290, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046);
  struct Case {
    const char* name;
    std::vector<fixtures::PngChunk> chunks;
    const char* pngcheckSays;
    Rgb want;
  } cases[] = {
      {"gAMA 1/2.8 and BT.2020 cHRM",
       {fixtures::gammaChunk(1 / 2.8), wide},
       "Green x = 0.17 y = 0.797",
       lcmsSrgb(kGreen, d65, bt2020, 2.8)},
      {"gAMA 1/1.8 alone",
       {fixtures::gammaChunk(1 / 1.8)},
       "gAMA at",
       lcmsSrgb(kGreen, d65, srgb, 1.8)},
      {"gAMA 1/2.2 alone: sRGB", {fixtures::gammaChunk(1 / 2.2)}, "0.45455", kGreen},
      {"an sRGB chunk beside gAMA and cHRM",
       {fixtures::srgbChunk(), fixtures::gammaChunk(1 / 2.8), wide},
       "sRGB at",
       kGreen},
  };
  for (const Case& c : cases) {
    std::string path = dir / "chunks.png";
    fixtures::writePatch(path, kGreen, Profile::none);
    fixtures::addPngChunks(path, c.chunks);
    std::string chunks = toolSays("/usr/bin/pngcheck", {"-v", path});
    ASSERT_NE(chunks.find(c.pngcheckSays), std::string::npos) << c.name << ": " << chunks;
    expectNear(decodedCentre(path), c.want, 2, c.name);
  }
}

// A 10-bit AVIF of one colour written by FFmpeg from 16-bit BT.2020 code values, with the
// transfer in its nclx box, as the web's HDR AVIFs are.
void writeHdrAvifWithFfmpeg(const std::string& path, fixtures::Rgb16 codes, int transfer) {
  std::string pixels;
  for (int i = 0; i < 64 * 48; ++i)
    for (int v : {codes.r, codes.g, codes.b}) {
      pixels += static_cast<char>(v & 0xff);
      pixels += static_cast<char>(v >> 8);
    }
  const char* trc = transfer == 16 ? "smpte2084" : "arib-std-b67";
  harness::RunOptions make;
  make.args = {"-v",
               "error",
               "-y",
               "-f",
               "rawvideo",
               "-pix_fmt",
               "rgb48le",
               "-s",
               "64x48",
               "-color_primaries",
               "bt2020",
               "-color_trc",
               trc,
               "-i",
               "-",
               "-vf",
               "zscale=m=bt2020nc:min=gbr:r=full:rin=full,format=yuv444p10le",
               "-color_primaries",
               "bt2020",
               "-color_trc",
               trc,
               "-colorspace",
               "bt2020nc",
               "-color_range",
               "pc",
               "-frames:v",
               "1",
               "-c:v",
               "libaom-av1",
               "-cpu-used",
               "8",
               "-crf",
               "10",
               "-still-picture",
               "1",
               path};
  make.input = pixels;
  harness::RunResult made = harness::run("/usr/bin/ffmpeg", make);
  ASSERT_EQ(made.status, 0) << made.err;
}

// HDR photos against FFmpeg's zscale: the fixtures' code values are zscale's for sRGB
// colours with reference white at 203 cd/m2, and the photo must come back as zscale turns
// those values into sRGB; reference white at SDR white, brighter light rolled off below it.
TEST(ImagingColour, HdrPhotosAreToneMappedForSdr) {
  harness::TempDir dir;
  // Colours whose every channel is well above black: the red of a saturated sRGB green is
  // a small difference of large BT.2020 values, which the two sides round apart.
  constexpr Rgb kSkin{200, 120, 80}, kSky{90, 140, 200}, kMidGrey{128, 128, 128},
      kWhite{250, 250, 250};
  for (int transfer : {16, 18}) {
    std::string name = transfer == 16 ? "PQ" : "HLG";
    for (Rgb colour : {kSkin, kSky, kMidGrey, kWhite}) {
      fixtures::Rgb16 codes = fixtures::hdrCodesFor(colour, transfer);
      Rgb want = fixtures::zscaleSrgb(codes, transfer);
      ASSERT_TRUE(std::abs(want.g - colour.g) <= 12) << name << ": zscale disagrees with itself";
      std::string heic = dir / "hdr.heic";
      fixtures::writeHeifHdr(heic, false, 9, transfer, [&](int, int) {
        return fixtures::Rgb10{codes.r >> 6, codes.g >> 6, codes.b >> 6};
      });
      expectNear(decodedCentre(heic), want, 5, name + " HEIC " + text(colour));
      std::string avif = dir / "hdr.avif";
      writeHdrAvifWithFfmpeg(avif, codes, transfer);
      expectNear(decodedCentre(avif), want, 5, name + " AVIF " + text(colour));
      std::string png = dir / "hdr.png";
      fixtures::writeCicpPng(png, codes, 9, transfer);
      expectNear(decodedCentre(png), want, 5, name + " PNG with a cicp profile " + text(colour));
    }
    // 1000 cd/m2 (PQ), HLG's peak: brighter than reference white, and still not past white.
    fixtures::Rgb16 peak = transfer == 16 ? fixtures::Rgb16{49266, 49266, 49266}
                                          : fixtures::Rgb16{65535, 65535, 65535};
    std::string png = dir / "peak.png";
    fixtures::writeCicpPng(png, peak, 9, transfer);
    Rgb highlight = decodedCentre(png);
    fixtures::writeCicpPng(png, fixtures::hdrCodesFor(kWhite, transfer), 9, transfer);
    Rgb white = decodedCentre(png);
    EXPECT_GE(white.g, 247) << name << ": reference white " << text(white);
    EXPECT_GT(highlight.g, white.g) << name;
    EXPECT_LE(highlight.g, 255) << name;
  }
}

}  // namespace
