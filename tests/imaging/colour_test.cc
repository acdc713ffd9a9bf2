/*
 * Writes flat patches whose stored values mean a known sRGB colour, decodes them and compares the
 * middle pixel with that colour or with a reference obtained separately. The tests differ in how a
 * file tells its colour space: an ICC profile, HEIF primaries, or nothing at all on a CMYK JPEG.
 * One test instead hands profile bytes straight to the sRGB recogniser.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <string>

#include "harness/temp_dir.h"
#include "imaging/fixtures.h"
#include "platform/imaging/colour.h"
#include "platform/imaging/decode.h"
#include "platform/imaging/runtime.h"
#include "platform/support/unique_fd.h"

namespace {

using fixtures::Profile;
using fixtures::Rgb;

Rgb decodedCentre(const std::string& path) {
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  imaging::DecodeResult result = imaging::decode({fd.get(), 320, 320});
  // No channel of a real pixel is -1, so a failed decode is recognisable in the mismatch message
  // as (-1,-1,-1).
  if (!result.image) return {-1, -1, -1};
  const imaging::DecodedImage& image = *result.image;
  const std::uint8_t* p =
      image.pixels.get() + (image.height / 2) * image.stride + (image.width / 2) * 4;
  return {p[0], p[1], p[2]};
}

std::string text(Rgb c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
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

}  // namespace
