// A movie of the writer plays in a real browser: headless Chromium, driven over its
// DevTools pipe, plays it to the end and shows the photo. Skipped without Chromium.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "harness/temp_dir.h"
#include "media_test_support.h"
#include "platform/media/photos/photo_image.h"

namespace {

using nlohmann::json;

constexpr const char* kChromium = "/usr/bin/chromium";

// Chromium with --remote-debugging-pipe: it reads requests on its fd 3 and answers on
// fd 4, each message a JSON text ended by a NUL byte.
class Browser {
 public:
  // Starts the browser with one pipe for each direction. If a pipe cannot be made, the descriptors
  // stay at -1 and call() returns null, which the test reports as no answer.
  explicit Browser(const std::string& profile) {
    int toBrowser[2], fromBrowser[2];
    if (pipe2(toBrowser, O_CLOEXEC) != 0 || pipe2(fromBrowser, O_CLOEXEC) != 0) return;
    std::string profileFlag = "--user-data-dir=" + profile;
    std::vector<std::string> words = {kChromium,
                                      "--headless=new",
                                      "--no-sandbox",
                                      "--disable-gpu",
                                      "--remote-debugging-pipe",
                                      "--mute-audio",
                                      "--autoplay-policy=no-user-gesture-required",
                                      "--window-size=1920,1080",
                                      profileFlag,
                                      "about:blank"};
    pid_ = fork();
    if (pid_ == 0) {
      // Out of the way first: either end may already sit at 3 or 4.
      int reads = fcntl(toBrowser[0], F_DUPFD, 10), writes = fcntl(fromBrowser[1], F_DUPFD, 10);
      // dup2 gives descriptors that stay open across execv, while the pipe ends made with
      // O_CLOEXEC close there.
      dup2(reads, 3);
      dup2(writes, 4);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(kChromium, argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and the buffered output that
      // the child inherited from the test process.
      _exit(127);
    }
    // The parent must drop its copies of the child's ends: with the write end still open here,
    // read() would never see end of file after the browser dies.
    close(toBrowser[0]);
    close(fromBrowser[1]);
    out_ = toBrowser[1];
    in_ = fromBrowser[0];
  }

  // Waiting after the kill reaps the child and makes sure that it has ended before the caller's
  // directory, which holds the profile, is removed.
  ~Browser() {
    if (out_ >= 0) close(out_);
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Sends one command and returns its "result", or null on an error or after `seconds`.
  json call(const std::string& method, json params, const std::string& session = "",
            int seconds = 30) {
    json message = {{"id", ++lastId_}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    std::string text = message.dump();
    text.push_back('\0');
    // A short write counts as failure, because the browser would be left with half a message.
    if (write(out_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return nullptr;
    // One deadline for the whole call, so a stream of unrelated events cannot keep extending it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      std::size_t end;
      // Complete messages are used up before waiting for more. Events have no id and count as -1,
      // and a late reply to a call that timed out has an older id; both are dropped. Text that is
      // not JSON parses to a discarded value and is skipped too.
      while ((end = pending_.find('\0')) != std::string::npos) {
        json reply = json::parse(pending_.substr(0, end), nullptr, false);
        pending_.erase(0, end + 1);
        if (reply.is_object() && reply.value("id", -1) == lastId_) {
          return reply.contains("result") ? reply["result"] : json(nullptr);
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd ready{in_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return nullptr;
      char buffer[65536];
      ssize_t got = read(in_, buffer, sizeof buffer);
      // 0 means that the browser closed its end, a negative value that the read failed.
      if (got <= 0) return nullptr;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Evaluates a script whose value is a promise, in the page of `session`.
  json evaluate(const std::string& session, const std::string& script) {
    // awaitPromise holds the reply back until the promise settles, within call()'s default 30
    // seconds, and returnByValue asks for the value as JSON instead of a handle to it.
    json result =
        call("Runtime.evaluate",
             {{"expression", script}, {"awaitPromise", true}, {"returnByValue", true}}, session);
    // call() has already removed the outer "result"; this inner one describes the script's value.
    // A script that throws or gives undefined has no "value" and ends as null.
    if (!result.is_object() || !result.contains("result")) return nullptr;
    return result["result"].value("value", json(nullptr));
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
  int lastId_ = 0;
  // Bytes read but not yet used. They outlive a call, since one read may end in the middle of a
  // message or hold the start of the next.
  std::string pending_;
};

// The movie: two seconds of the slate background, then a photo, red above blue, fitted
// and drawn as a frame is.
void writePhotoMovie(const std::string& dir, const std::string& movie) {
  // Two 400x150 halves stacked make a 400x300 photo, so its shape is 4:3.
  media_test::ffmpeg({"-f", "lavfi", "-i", "color=red:s=400x150", "-f", "lavfi", "-i",
                      "color=blue:s=400x150", "-filter_complex", "[0][1]vstack", "-frames:v", "1",
                      dir + "/photo.png"});
  auto photo = media::createUprightThumbnail(dir + "/photo.png", 1920);
  ASSERT_NE(photo, nullptr);
  media::Error error;
  auto writer = media::createMovieWriter(movie, &error);
  ASSERT_NE(writer, nullptr);
  writer->addVideoInput({}, {});
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(media::MediaTime::zero());
  auto pool = writer->pixelBufferPool();
  auto slate = pool->createPixelBuffer();
  media_test::paint(*slate, {0.067, 0.085, 0.1, 1});
  auto picture = pool->createPixelBuffer();
  media_test::paint(*picture, {0.067, 0.085, 0.1, 1});
  ASSERT_TRUE(picture->lock(false));
  {
    // The context draws straight into the locked buffer, and the braces end its life before the
    // unlock.
    auto context = media::createBitmapContext(
        picture->baseAddress(), 1920, 1080, picture->bytesPerRow(), media::createSRGBColorSpace());
    context->setHighInterpolationQuality();
    // 400x300 enlarged 3.6 times is 1440x1080, which leaves bars of (1920 - 1440) / 2 = 240 pixels
    // on each side.
    context->drawImage(*photo, {240, 0, 1440, 1080});
  }
  picture->unlock();
  int frame = 0;
  // The frame number runs on across both pictures: slate is 0 to 59, the photo 60 to 119, at 30 a
  // second.
  for (auto* buffer : {&slate, &picture}) {
    for (int i = 0; i < 60; ++i, ++frame) {
      while (!writer->isReadyForMoreMediaData())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_TRUE(writer->append(*buffer, media::MediaTime::make(frame, 30)));
    }
  }
  // The end is one past the last frame: frame 119 starts at 119/30 and lasts until 120/30, which
  // makes the movie exactly 4 s long.
  writer->endSession(media::MediaTime::make(frame, 30));
  writer->markAsFinished();
  media_test::Completion<> done;
  writer->finishWriting(done.callback());
  // The status is read only after the completion callback has run.
  done.wait();
  ASSERT_EQ(writer->status(), media::WriterStatus::completed);
}

// The video fills a 1920x1080 area from the top left corner, so a pixel of the screenshot matches
// the same pixel of the movie.
constexpr const char* kPage = R"(<!doctype html>
<body style="margin:0;background:#000">
<video id="v" src="movie.mp4" muted playsinline
       style="position:fixed;left:0;top:0;width:1920px;height:1080px"></video>
</body>)";

// Plays to the end at 4x, then reports what the page saw.
constexpr const char* kPlay = R"(new Promise(done => {
  const v = document.getElementById('v');
  v.onerror = () => done('error ' + (v.error ? v.error.code : '?'));
  v.onended = () => done({duration: v.duration, width: v.videoWidth, height: v.videoHeight,
                          at: v.currentTime});
  v.playbackRate = 4;
  v.play().catch(e => done('refused ' + e));
}))";

// Second 3 lies in the photo's half, 2 to 4 s. The handler is set before the seek starts, and the
// two animation frames give the page time to paint the new picture before the screenshot.
constexpr const char* kShowPhoto = R"(new Promise(done => {
  const v = document.getElementById('v');
  v.onseeked = () => requestAnimationFrame(() => requestAnimationFrame(() => done('shown')));
  v.currentTime = 3;
}))";

TEST(MediaBrowserTest, PlaysToTheEndAndShowsThePhoto) {
  if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
  harness::TempDir dir;
  writePhotoMovie(dir.path(), dir / "movie.mp4");
  // A failed ASSERT inside writePhotoMovie returns only from that function, so the test has to
  // stop itself here.
  if (HasFatalFailure()) return;
  harness::write_file(dir / "page.html", kPage);

  // Declared after dir and so destroyed before it: the browser is gone when its profile directory
  // is deleted.
  Browser browser(dir / "profile");
  json target = browser.call("Target.createTarget", {{"url", "about:blank"}});
  ASSERT_TRUE(target.is_object()) << "no answer from Chromium";
  // With flatten, commands for the page carry a sessionId beside their id, which is the form
  // call() writes.
  json attached =
      browser.call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
  ASSERT_TRUE(attached.is_object());
  std::string session = attached["sessionId"];
  browser.call("Page.enable", json::object(), session);
  browser.call("Emulation.setDeviceMetricsOverride",
               {{"width", 1920}, {"height", 1080}, {"deviceScaleFactor", 1}, {"mobile", false}},
               session);
  ASSERT_TRUE(browser.call("Page.navigate", {{"url", "file://" + (dir / "page.html")}}, session)
                  .is_object());
  // Covers three moments: metadata already there, there by the load event, or arriving later. A
  // readyState of 1 means that duration and size are known.
  json loaded = browser.evaluate(session, R"(new Promise(done => {
    const v = document.getElementById('v');
    if (v && v.readyState >= 1) return done('ready');
    addEventListener('load', () => {
      const w = document.getElementById('v');
      if (w.readyState >= 1) done('ready'); else w.onloadedmetadata = () => done('ready');
    });
  }))");
  ASSERT_EQ(loaded, "ready");

  json played = browser.evaluate(session, kPlay);
  // A failure to play resolves to a string instead of an object, and the message prints it. At 4x
  // the 4 s take about one second.
  ASSERT_TRUE(played.is_object()) << played.dump();
  EXPECT_DOUBLE_EQ(played["duration"].get<double>(), 4.0);
  EXPECT_DOUBLE_EQ(played["at"].get<double>(), 4.0);
  EXPECT_EQ(played["width"], 1920);
  EXPECT_EQ(played["height"], 1080);

  ASSERT_EQ(browser.evaluate(session, kShowPhoto), "shown");
  json shot = browser.call("Page.captureScreenshot", {{"format", "png"}}, session);
  ASSERT_TRUE(shot.is_object());
  std::string encoded = shot["data"];
  gsize size = 0;
  guchar* png = g_base64_decode(encoded.c_str(), &size);
  VipsImage* image = vips_image_new_from_buffer(png, size, "", nullptr);
  ASSERT_NE(image, nullptr);
  // vips_getpoint allocates the values, which are freed here after at most three bands are copied;
  // an alpha band is left out.
  auto pixel = [&](int x, int y) {
    double* values = nullptr;
    int count = 0;
    vips_getpoint(image, &values, &count, x, y, nullptr);
    std::vector<int> rgb(values, values + std::min(count, 3));
    g_free(values);
    return rgb;
  };
  EXPECT_EQ(image->Xsize, 1920);
  // Rows 270 and 810 are the middles of the red and blue halves, and column 100 lies in the left
  // bar, which spans 0 to 239.
  std::vector<int> top = pixel(960, 270), bottom = pixel(960, 810), bar = pixel(100, 540);
  EXPECT_GT(top[0], 180) << "red half";
  EXPECT_LT(top[2], 70);
  EXPECT_GT(bottom[2], 180) << "blue half";
  EXPECT_LT(bottom[0], 70);
  // The slate is about 17 + 22 + 26 = 65 in all; the limits are loose because video compression
  // shifts colours a little.
  EXPECT_LT(bar[0] + bar[1] + bar[2], 100) << "slate bar";
  g_object_unref(image);
  // The image reads from the PNG bytes without copying them, so they are freed only after it.
  g_free(png);
}

}  // namespace
