// galleryscout's previews of real photo files: colour-matched to sRGB as a third party reads
// them, BMP read at all, and damaged files or decompression bombs answered as unavailable
// while the service goes on serving.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cmath>

#include "imaging/colour_tags.h"
#include "imaging/dng_writer.h"
#include "imaging/fixtures.h"
#include "library_session.h"
#include "photolib/library.h"

namespace {

using fixtures::Profile;
using fixtures::Rgb;

// The previews are JPEGs of quality 75: a flat patch keeps its colour within a few steps.
constexpr int kJpegTolerance = 4;

class PreviewColour : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!galleryscoutBuilt()) GTEST_SKIP() << "galleryscout is not built";
    ASSERT_EQ(vips_init("preview_colour_test"), 0);
  }

  // Added directly, as a library may hold files that photolib would refuse at import.
  std::string add(const std::string& name) {
    photos::NewAsset asset;
    asset.creationDate = 1'600'000'000 - static_cast<double>(added_++);
    asset.resources = {{photos::ResourceType::photo, lib.file(name), name}};
    return photos::LibraryEditor(lib.folder()).addAsset(asset);
  }

  // The replies to a search and then a preview of each asset.
  std::vector<json> previews(const std::vector<std::string>& ids, const std::string& limit = {}) {
    lib.photolibOk({"access", "authorized"});
    std::string input = json{{"command", "search"}}.dump() + "\n";
    for (const std::string& id : ids)
      input += json{{"command", "thumbnail"}, {"id", id}}.dump() + "\n";
    harness::RunOptions options;
    options.input = input;
    options.env["XDG_DATA_HOME"] = lib.dataHome();
    options.env["TZ"] = "UTC";
    std::string program = harness::program_path("galleryscout");
    if (!limit.empty()) {
      options.args = {"--as=" + limit, program};
      program = "/usr/bin/prlimit";
    }
    harness::RunResult run = harness::run(program, options);
    EXPECT_EQ(run.status, 0) << "signal " << run.signal;
    EXPECT_EQ(run.err, "");
    std::vector<json> replies;
    std::size_t start = 0;
    for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
      replies.push_back(json::parse(run.out.substr(start, end - start)));
    if (!replies.empty()) replies.erase(replies.begin());
    return replies;
  }

  LibrarySession lib;
  int added_ = 0;
};

std::string base64Decode(const std::string& text) {
  gsize size = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &size);
  std::string out(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return out;
}

// The preview's pixel at a fraction of its width and height; its size in `size`.
Rgb previewPixel(const json& reply, double across, double down,
                 std::pair<int, int>* size = nullptr) {
  std::string prefix = "data:image/jpeg;base64,";
  std::string url = reply.value("dataUrl", "");
  if (!url.starts_with(prefix)) return {-1, -1, -1};
  std::string jpeg = base64Decode(url.substr(prefix.size()));
  VipsImage* image = vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr);
  if (image == nullptr) return {-1, -1, -1};
  if (size) *size = {image->Xsize, image->Ysize};
  double* values = nullptr;
  int count = 0;
  int failed = vips_getpoint(image, &values, &count, static_cast<int>(image->Xsize * across),
                             static_cast<int>(image->Ysize * down), nullptr);
  g_object_unref(image);
  if (failed != 0 || count < 3) return {-1, -1, -1};
  Rgb rgb{static_cast<int>(std::lround(values[0])), static_cast<int>(std::lround(values[1])),
          static_cast<int>(std::lround(values[2]))};
  g_free(values);
  return rgb;
}

Rgb previewCentre(const json& reply) { return previewPixel(reply, 0.5, 0.5); }

TEST_F(PreviewColour, PreviewsShowTheColoursAThirdPartyReads) {
  struct Case {
    Profile profile;
    Rgb colour;
    const char* name;
  } cases[] = {
      {Profile::adobeRgb, {40, 200, 60}, "adobe-green.jpg"},
      {Profile::adobeRgb, {220, 30, 30}, "adobe-red.png"},
      {Profile::displayP3, {40, 200, 60}, "p3-green.png"},
      {Profile::displayP3, {220, 30, 30}, "p3-red.jpg"},
      {Profile::srgb, {40, 200, 60}, "srgb-green.jpg"},
      {Profile::none, {220, 30, 30}, "plain-red.jpg"},
  };
  std::vector<std::string> ids;
  std::vector<Rgb> references;
  for (const Case& c : cases) {
    fixtures::writePatch(lib.file(c.name), fixtures::storedValues(c.colour, c.profile), c.profile,
                         640, 480);
    references.push_back(fixtures::thirdPartySrgb(lib.file(c.name), lib.file("")));
    ids.push_back(add(c.name));
  }
  fixtures::writeBmp(lib.file("plain.bmp"), {40, 200, 60}, 640, 480);
  references.push_back({40, 200, 60});
  ids.push_back(add("plain.bmp"));

  std::vector<json> replies = previews(ids);
  ASSERT_EQ(replies.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::string name = i < std::size(cases) ? cases[i].name : "plain.bmp";
    Rgb got = previewCentre(replies[i]), want = references[i];
    EXPECT_NEAR(got.r, want.r, kJpegTolerance) << name;
    EXPECT_NEAR(got.g, want.g, kJpegTolerance) << name;
    EXPECT_NEAR(got.b, want.b, kJpegTolerance) << name;
  }
}

// Colours declared without an ICC profile: Adobe RGB in a camera's EXIF, a grey profile's
// tone curve, HLG in a HEIF's nclx box.
TEST_F(PreviewColour, ColoursDeclaredWithoutAProfileShowAsDeclared) {
  constexpr Rgb kGreen{40, 200, 60};
  fixtures::writeExifTaggedJpeg(lib.file("camera.jpg"),
                                fixtures::storedValues(kGreen, Profile::adobeRgb), 65535, "R03");
  std::string icc = fixtures::greyIccProfile(1.8);
  fixtures::writePixels(lib.file("grey.jpg"),
                        std::vector<std::uint8_t>(std::size_t{640} * 480, 128), 640, 480, 1, icc);
  Rgb greyWant = fixtures::thirdPartySrgb(lib.file("grey.jpg"), lib.file(""));
  // HLG from a camera's HDR mode, against FFmpeg's zscale.
  fixtures::Rgb16 codes = fixtures::hdrCodesFor({200, 120, 80}, 18);
  fixtures::writeHeifHdr(
      lib.file("hdr.heic"), false, 9, 18,
      [&](int, int) {
        return fixtures::Rgb10{codes.r >> 6, codes.g >> 6, codes.b >> 6};
      },
      640, 480);
  Rgb hdrWant = fixtures::zscaleSrgb(codes, 18);
  std::vector<json> replies = previews({add("camera.jpg"), add("grey.jpg"), add("hdr.heic")});
  ASSERT_EQ(replies.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    Rgb got = previewCentre(replies[i]), want = i == 0 ? kGreen : i == 1 ? greyWant : hdrWant;
    EXPECT_NEAR(got.r, want.r, kJpegTolerance) << i;
    EXPECT_NEAR(got.g, want.g, kJpegTolerance) << i;
    EXPECT_NEAR(got.b, want.b, kJpegTolerance) << i;
  }
}

// A panorama's preview is its exact fit, made from the photo and then from the derivative
// kept for it alike.
TEST_F(PreviewColour, PanoramasAndTallPhotosArePreviewedAtTheirExactFit) {
  fixtures::writePatch(lib.file("wide.jpg"), {40, 200, 60}, Profile::none, 6000, 400);
  fixtures::writePatch(lib.file("tall.png"), {40, 200, 60}, Profile::none, 500, 3000);
  std::vector<std::string> ids = {add("wide.jpg"), add("tall.png")};
  for (int run = 0; run < 2; ++run) {  // made, then from the derivative
    std::vector<json> replies = previews(ids);
    ASSERT_EQ(replies.size(), 2u);
    std::pair<int, int> wide, tall;
    previewPixel(replies[0], 0, 0, &wide);
    previewPixel(replies[1], 0, 0, &tall);
    EXPECT_EQ(wide, std::make_pair(320, 21)) << "run " << run;
    EXPECT_EQ(tall, std::make_pair(53, 320)) << "run " << run;
  }
  EXPECT_EQ(folderEntries(lib.folder() + "/derivatives").size(), 2u);
}

// Animated AVIF, as FFmpeg writes it: imported at its size, previewed as its first frame.
TEST_F(PreviewColour, AnAvifSequenceIsItsFirstFrame) {
  fixtures::writeAvifSequence(lib.file("animated.avif"), 640, 480);
  lib.import({lib.file("animated.avif")});
  lib.photolibOk({"access", "authorized"});
  json found = lib.serveOne({{"command", "search"}});
  ASSERT_EQ(found["items"].size(), 1u) << found.dump();
  EXPECT_EQ(found["items"][0]["width"], 640);
  EXPECT_EQ(found["items"][0]["height"], 480);
  std::vector<json> replies = previews({found["items"][0]["id"]});
  ASSERT_EQ(replies.size(), 1u);
  Rgb got = previewCentre(replies[0]);
  EXPECT_NEAR(got.r, 220, 8);
  EXPECT_NEAR(got.g, 30, 8);
  EXPECT_NEAR(got.b, 30, 8);
}

// libvips reads BMP only through a loader it does not trust: FFmpeg's decoder sizes it.
TEST_F(PreviewColour, ABitmapIsImportedWithItsSize) {
  fixtures::writeBmp(lib.file("scan.bmp"), {40, 200, 60}, 640, 480);
  lib.import({lib.file("scan.bmp")});
  lib.photolibOk({"access", "authorized"});
  json reply = lib.serveOne({{"command", "search"}});
  ASSERT_EQ(reply["items"].size(), 1u) << reply.dump();
  EXPECT_EQ(reply["items"][0]["width"], 640);
  EXPECT_EQ(reply["items"][0]["height"], 480);
}

TEST_F(PreviewColour, DamagedPhotosAndBombsAreUnavailableAndTheServiceGoesOn) {
  std::vector<std::uint8_t> noise(static_cast<std::size_t>(64) * 48 * 3);
  std::uint32_t state = 3;
  for (auto& v : noise) v = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 24);
  fixtures::writePixels(lib.file("short.png"), noise, 64, 48, 3);
  fixtures::truncateBy(lib.file("short.png"), 30);
  fixtures::writePixels(lib.file("short.jpg"), noise, 64, 48, 3);
  fixtures::truncateBy(lib.file("short.jpg"), 200);
  // 35 bytes that declare 65535 x 65535: about 17 GB as a decoded frame.
  std::string gif = fixtures::gifDeclaring(65535, 65535);
  harness::write_file(lib.file("bomb.gif"), gif);
  fixtures::writePatch(lib.file("fine.jpg"), {40, 200, 60}, Profile::none, 64, 48);
  std::vector<std::string> ids = {add("short.png"), add("short.jpg"), add("bomb.gif"),
                                  add("fine.jpg")};
  // Under the address-space limit the bomb was seen to crash the service with (not with
  // AddressSanitizer, which reserves far more address space for itself).
#ifdef PHOTOTOOLS_SANITIZE
  std::string limit;
#else
  std::string limit = "4294967296";
#endif
  std::vector<json> replies = previews(ids, limit);
  ASSERT_EQ(replies.size(), 4u);
  json unavailable = {{"success", true}, {"unavailable", true}};
  EXPECT_EQ(replies[0], unavailable) << "PNG cut short";
  EXPECT_EQ(replies[1], unavailable) << "JPEG cut short";
  EXPECT_EQ(replies[2], unavailable) << "GIF bomb";
  EXPECT_TRUE(replies[3].contains("dataUrl")) << replies[3].dump();
}

// A library file rewritten in place with another photo of the same size, its modification
// time put back (touch -r, a restore with rsync --inplace -t), shows the new photo.
TEST_F(PreviewColour, APhotoRewrittenInPlaceWithItsTimePutBackGetsANewPreview) {
  const Rgb red{220, 30, 30}, blue{30, 30, 220};
  fixtures::writeBmp(lib.file("photo.bmp"), red, 640, 480);
  fixtures::writeBmp(lib.file("other.bmp"), blue, 640, 480);
  std::string id = lib.import({lib.file("photo.bmp")});
  std::vector<json> replies = previews({id});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NEAR(previewCentre(replies[0]).r, red.r, kJpegTolerance) << replies[0].dump();

  std::set<std::string> stored = folderEntries(lib.folder() + "/resources");
  ASSERT_EQ(stored.size(), 1u);
  const std::string resource = lib.folder() + "/resources/" + *stored.begin();
  struct stat before, after;
  ASSERT_EQ(stat(resource.c_str(), &before), 0);
  const std::string bytes = harness::read_file(lib.file("other.bmp"));
  ASSERT_EQ(static_cast<off_t>(bytes.size()), before.st_size);
  int fd = open(resource.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(fd);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, resource.c_str(), times, 0), 0);
  ASSERT_EQ(stat(resource.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  replies = previews({id});
  ASSERT_EQ(replies.size(), 1u);
  Rgb got = previewCentre(replies[0]);
  EXPECT_NEAR(got.r, blue.r, kJpegTolerance);
  EXPECT_NEAR(got.b, blue.b, kJpegTolerance);
}

// A converter's DNG (a 256-pixel thumbnail first, the raw in a sub-IFD, turned a quarter in
// IFD0): catalogued at the raw's upright size and capture date, previewed as LibRaw's own
// tool develops the same raw.
TEST_F(PreviewColour, ACameraRawIsCataloguedAndPreviewedAsItsRawPicture) {
  constexpr Rgb kRed{220, 30, 30}, kGreen{40, 200, 60}, kBlue{30, 30, 220}, kWhite{250, 250, 250};
  fixtures::DngScene scene;
  scene.width = 600;
  scene.height = 400;
  scene.colour = [&](int x, int y) {
    bool right = x >= scene.width / 2, bottom = y >= scene.height / 2;
    return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
  };
  scene.orientation = 6;
  scene.dateTimeOriginal = "2023:07:14 18:30:05";
  harness::write_file(lib.file("phone.dng"), fixtures::dngFile(scene));
  scene.thumbnailFirst = true;
  harness::write_file(lib.file("IMG_0001.DNG"), fixtures::dngFile(scene));
  fixtures::LibrawReference reference = fixtures::librawReference(lib.file("phone.dng"));
  ASSERT_EQ(reference.width, 400) << "LibRaw's tools do not read the fixture upright";

  std::string id = lib.import({lib.file("IMG_0001.DNG")});
  EXPECT_EQ(lib.listed(id)["createdAt"], 1689359405.0);  // 18:30:05 UTC, the tests' zone
  lib.photolibOk({"access", "authorized"});
  json found = lib.serveOne({{"command", "search"}});
  ASSERT_EQ(found["items"].size(), 1u) << found.dump();
  EXPECT_EQ(found["items"][0]["width"], 400);
  EXPECT_EQ(found["items"][0]["height"], 600);

  std::vector<json> replies = previews({found["items"][0]["id"]});
  ASSERT_EQ(replies.size(), 1u);
  std::pair<int, int> size;
  previewPixel(replies[0], 0, 0, &size);
  EXPECT_EQ(size, std::make_pair(213, 320));
  for (auto [across, down] : {std::pair{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}) {
    Rgb got = previewPixel(replies[0], across, down);
    Rgb want =
        fixtures::pixelOfFile(reference.developed, static_cast<int>(reference.width * across),
                              static_cast<int>(reference.height * down));
    EXPECT_NEAR(got.r, want.r, kJpegTolerance) << across << "," << down;
    EXPECT_NEAR(got.g, want.g, kJpegTolerance) << across << "," << down;
    EXPECT_NEAR(got.b, want.b, kJpegTolerance) << across << "," << down;
  }
}

}  // namespace
