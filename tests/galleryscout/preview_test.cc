/*
 * Follows preview requests from scripted image deliveries through the service to the JPEG data URL
 * in the reply, then tests the JPEG and base64 encoders directly. Replies are unpacked with
 * OpenSSL and libjpeg, so the encoders are not checked against themselves. Fixture runs a search
 * first, because only photos in the current results can be previewed. Delays and time limits are
 * set far enough apart to decide whether the image or the time-out comes first.
 */
#include <cstdio>
#include <random>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <openssl/evp.h>

#include "ask.h"
#include "fake_library.h"
#include "galleryscout/jpeg_encoder.h"
#include "galleryscout/preview.h"

namespace {

using namespace std::chrono_literals;
using fake::ask;
using fake::Delivery;
using fake::FakeLibrary;
using fake::Json;

// A photo without a usable image counts as a success, unlike the two failures below.
const Json unavailable = {{"success", true}, {"unavailable", true}};
const Json refresh = fake::failure("Refresh Apple Photos before requesting this preview.");
const Json timedOut = fake::failure("Preview timed out. Refresh and retry.");
const std::string dataUrlPrefix = "data:image/jpeg;base64,";

// Pixels are packed as three bytes each, row after row without padding, so rgb[0] is the red of
// the top left pixel.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
};

Decoded decodeJpeg(const std::string& jpeg) {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  // The standard handler exits the process on a fatal decoding error, so a broken JPEG ends the
  // test program instead of failing one expectation.
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&info, TRUE);
  // Must come after the header is read, which sets a default color space, and before decompression
  // starts.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  Decoded decoded{static_cast<int>(info.output_width), static_cast<int>(info.output_height), {}};
  decoded.rgb.resize(static_cast<std::size_t>(decoded.width) * decoded.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row =
        decoded.rgb.data() + static_cast<std::size_t>(info.output_scanline) * decoded.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return decoded;
}

std::string jpegOfReply(const Json& reply) {
  const std::string url = reply.at("dataUrl");
  EXPECT_EQ(url.rfind(dataUrlPrefix, 0), 0u);
  const std::string text = url.substr(dataUrlPrefix.size());
  // Four base64 characters decode to three bytes.
  std::string bytes(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  EXPECT_GT(length, 0);
  // EVP_DecodeBlock counts padding as zero bytes, so one byte is taken off per equals sign: Zg==
  // decodes to 3 bytes, less 2, leaving 1.
  bytes.resize(static_cast<std::size_t>(length) - std::count(text.begin(), text.end(), '='));
  return bytes;
}

std::shared_ptr<const photos::Image> noiseImage(int side) {
  auto image = std::make_shared<photos::Image>();
  image->width = side;
  image->height = side;
  image->rgba.resize(static_cast<std::size_t>(side) * side * 4);
  // The fixed seed gives the same noise on every run. Noise compresses badly, which makes the JPEG
  // large for its dimensions.
  std::mt19937 random(7);
  for (auto& byte : image->rgba) byte = static_cast<std::uint8_t>(random());
  // Alpha is overwritten so that every pixel is opaque.
  for (std::size_t i = 3; i < image->rgba.size(); i += 4) image->rgba[i] = 0xff;
  return image;
}

// A library with two searched photos: "a", whose image requests hand over `deliveries`, and
// "b", which yields no image.
struct Fixture {
  explicit Fixture(std::vector<Delivery> deliveries, std::chrono::milliseconds timeout = 2000ms)
      : service(library, galleryscout::TimeLimits{timeout, 60s}) {
    library.addImage("a", 2.0, "a.jpg")->deliveries = std::move(deliveries);
    library.addImage("b", 1.0, "b.jpg")->deliveries = {{nullptr, false, 0ms}};
    // Both photos must be added before this search, or thumbnail would answer with refresh.
    ask(service, {{"command", "search"}});
  }
  // The id is JSON rather than a string so that a test can send a wrong type, such as 7.
  Json thumbnail(const Json& id = "a") {
    return ask(service, {{"command", "thumbnail"}, {"id", id}});
  }

  // Declared before the service, which refers to it, and so destroyed after it; the library's
  // destructor then waits for late callbacks.
  FakeLibrary library;
  galleryscout::Service service;
};

TEST(GalleryscoutPreview, FinalImageBecomesAJpegDataUrl) {
  Fixture fixture({{FakeLibrary::solidImage(320, 240), false, 0ms}});
  const Json reply = fixture.thumbnail();
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply["success"], true);
  const Decoded decoded = decodeJpeg(jpegOfReply(reply));
  EXPECT_EQ(decoded.width, 320);
  EXPECT_EQ(decoded.height, 240);
  // JPEG is lossy, so the color may be off by a few steps.
  EXPECT_NEAR(decoded.rgb[0], 0x20, 3);
  EXPECT_NEAR(decoded.rgb[1], 0xff, 3);

  const photos::ImageRequestOptions options = *fixture.library.lastImageOptions;
  EXPECT_EQ(options.targetWidth, 320);
  EXPECT_EQ(options.targetHeight, 320);
  EXPECT_TRUE(options.aspectFit);
  EXPECT_FALSE(options.networkAccessAllowed);
  EXPECT_TRUE(options.highQualityDelivery);
  EXPECT_TRUE(options.fastResize);
}

TEST(GalleryscoutPreview, DegradedImagesAreNeverUsed) {
  Fixture fixture({{FakeLibrary::solidImage(16, 12), true, 0ms},
                   {FakeLibrary::solidImage(300, 200), false, 30ms}});
  // The sizes differ so that the result shows which delivery was used: 300 by 200 is the final
  // one, 30 ms later.
  const Decoded decoded = decodeJpeg(jpegOfReply(fixture.thumbnail()));
  EXPECT_EQ(decoded.width, 300);
  EXPECT_EQ(decoded.height, 200);
}

TEST(GalleryscoutPreview, OnlyDegradedImagesTimeOutAndCancel) {
  Fixture fixture(
      {{FakeLibrary::solidImage(16, 12), true, 0ms}, {FakeLibrary::solidImage(16, 12), true, 10ms}},
      150ms);
  // Both degraded images arrive within about 10 ms, long before the 150 ms limit, so they must not
  // end the wait.
  EXPECT_EQ(fixture.thumbnail(), timedOut);
  ASSERT_EQ(fixture.library.cancelledImages.size(), 1u);
}

TEST(GalleryscoutPreview, ADeliveryAfterTheTimeOutIsDiscardedSafely) {
  // The image comes 300 ms after the request, well past the 50 ms limit, and the fake delivers it
  // despite the cancel.
  Fixture fixture({{FakeLibrary::solidImage(64, 64), false, 300ms}}, 50ms);
  EXPECT_EQ(fixture.thumbnail(), timedOut);
  fixture.library.joinCallbacks();  // the late handler runs into the abandoned cell
  EXPECT_EQ(fixture.library.cancelledImages.size(), 1u);
  // A later preview is not disturbed by it.
  EXPECT_EQ(fixture.thumbnail("b"), unavailable);
}

TEST(GalleryscoutPreview, UnusableImagesAreUnavailable) {
  auto malformed = std::make_shared<photos::Image>();
  malformed->width = 10;
  malformed->height = 10;
  // Ten by ten RGBA pixels need 400 bytes, so these 10 contradict the stated size.
  malformed->rgba.resize(10);
  auto empty = std::make_shared<photos::Image>();
  const std::vector<std::vector<Delivery>> cases = {
      {{nullptr, false, 0ms}},
      {{malformed, false, 0ms}},
      {{empty, false, 0ms}},
      {{noiseImage(1500), false, 0ms}},  // its JPEG is far above 512 KiB
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Fixture fixture(cases[i]);
    EXPECT_EQ(fixture.thumbnail(), unavailable) << "case " << i;
  }
}

TEST(GalleryscoutPreview, OnlyTheCurrentResultsAreLookedUp) {
  Fixture fixture({{FakeLibrary::solidImage(8, 8), false, 0ms}});
  // Added after the search, so the library knows this photo but the current results do not.
  fixture.library.addImage("later", 0.5, "later.jpg");
  EXPECT_EQ(fixture.thumbnail("later"), refresh);
  EXPECT_EQ(fixture.thumbnail("A"), refresh);
  EXPECT_EQ(fixture.thumbnail(7), refresh);
  EXPECT_EQ(ask(fixture.service, {{"command", "thumbnail"}}), refresh);
  // The refusals above, for an unknown, differently cased, non-string or absent id, came before
  // the library was asked for an image.
  EXPECT_EQ(fixture.library.imageRequests, 0);

  // A new search replaces the results, so a can no longer be previewed although the library still
  // has it.
  ask(fixture.service, {{"command", "search"}, {"query", "b.jpg"}});
  EXPECT_EQ(fixture.thumbnail("a"), refresh);
  EXPECT_EQ(fixture.thumbnail("b"), unavailable);
  EXPECT_EQ(fixture.service.state().currentAssets.size(), 1u);
}

TEST(GalleryscoutJpeg, LengthLimitIsInclusive) {
  const auto image = noiseImage(64);
  const auto unlimited = galleryscout::encodeJpeg(*image, 75, 1 << 20);
  ASSERT_TRUE(unlimited);
  // A limit equal to the length must give the same bytes again; one byte less gives no result, not
  // a cut-off JPEG.
  EXPECT_EQ(galleryscout::encodeJpeg(*image, 75, unlimited->size()), unlimited);
  EXPECT_EQ(galleryscout::encodeJpeg(*image, 75, unlimited->size() - 1), std::nullopt);
}

TEST(GalleryscoutJpeg, TransparencyIsFlattenedOntoBlack) {
  photos::Image image;
  image.width = 16;
  image.height = 16;
  image.rgba.assign(16 * 16 * 4, 0xff);
  // The pixels are white but fully transparent, so an encoder that ignored alpha would give a red
  // near 255 instead of below 4.
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 0;
  const Decoded decoded = decodeJpeg(*galleryscout::encodeJpeg(image, 75, 1 << 20));
  EXPECT_LT(decoded.rgb[0], 4);
}

TEST(GalleryscoutJpeg, Base64IsStandardAndPadded) {
  // The lengths cover no, one and two padding signs. The bytes 0xfb 0xff yield both + and /, which
  // the URL variant of base64 replaces.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(galleryscout::base64(bytes), text);
}

}  // namespace
