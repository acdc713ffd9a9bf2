// The pool that decodes photos ahead of the movie maker: what it hands over, in which
// order, how far ahead it goes, and that it stops.
#include "platform/media/photos/photo_prefetch.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "harness/temp_dir.h"
#include "media_test_support.h"
#include "platform/media/photos/fitted_photo.h"
#include "platform/support/cores.h"

namespace {

class SizedImage : public media::Image {
 public:
  explicit SizedImage(int width) : width_(width) {}
  int width() const override { return width_; }
  int height() const override { return 1; }

 private:
  int width_;
};

// Decodes "<n>" to an image n pixels wide and "bad" to nothing, each said to take
// `peakBytes` and to hold `heldBytes` once done; holds every decode until released, and counts what
// was asked and how many ran at once.
class GatedDecoder {
 public:
  explicit GatedDecoder(std::size_t peakBytes = 1, std::size_t heldBytes = 0)
      : peakBytes_(peakBytes), heldBytes_(heldBytes) {}

  media::PhotoPrefetcher::Decoded decode(const std::string& path) {
    std::unique_lock<std::mutex> hold(mutex_);
    ++started_[path];
    ++running_;
    mostAtOnce_ = std::max(mostAtOnce_, running_);
    changed_.notify_all();
    changed_.wait(hold, [&] { return open_; });
    hold.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    hold.lock();
    --running_;
    if (path == "bad") return {nullptr, peakBytes_};
    return {std::make_shared<SizedImage>(std::stoi(path)), peakBytes_, heldBytes_};
  }
  media::PhotoPrefetcher::Decode function() {
    return [this](const std::string& path) { return decode(path); };
  }
  void open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until `count` decodes are under way and gives the pool time to start more.
  int startedAfterSettling(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return running_ >= count; });
    hold.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hold.lock();
    int total = 0;
    for (auto& [path, times] : started_) total += times;
    return total;
  }
  int timesStarted(const std::string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    return started_[path];
  }
  int mostAtOnce() {
    std::lock_guard<std::mutex> hold(mutex_);
    return mostAtOnce_;
  }

 private:
  std::size_t peakBytes_, heldBytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int running_ = 0, mostAtOnce_ = 0;
  std::map<std::string, int> started_;
};

constexpr std::size_t kLargeBudget = 1000;

int widthOf(const std::optional<std::shared_ptr<media::Image>>& taken) {
  if (!taken) return -2;
  return *taken ? (*taken)->width() : -1;
}

TEST(MediaPhotoPrefetch, HandsOverEachPhotoInTurnWithItsFailure) {
  GatedDecoder decoder;
  decoder.open();
  media::PhotoPrefetcher pool({"10", "bad", "30", "10"}, decoder.function(), 3, 1, kLargeBudget);
  EXPECT_EQ(widthOf(pool.take("10")), 10);
  EXPECT_EQ(widthOf(pool.take("bad")), -1);  // the failure, when it is asked for
  EXPECT_EQ(widthOf(pool.take("30")), 30);
  EXPECT_EQ(widthOf(pool.take("10")), 10);  // planned twice: decoded twice
  EXPECT_EQ(widthOf(pool.take("10")), -2);  // the plan is used up
  EXPECT_EQ(decoder.timesStarted("10"), 2);
}

// Until a decode has finished, the decodes at once are sized by what the first one is
// foretold to take, or are three when nothing is foretold.
TEST(MediaPhotoPrefetch, DecodesAsManyAtOnceAsTheForetoldDecodeAllowsUntilOneHasFinished) {
  for (auto [expected, atOnce] : {std::pair{0, 3}, {50, 6}, {400, 1}}) {
    GatedDecoder decoder;
    std::vector<std::string> plan;
    for (int i = 1; i <= 20; ++i) plan.push_back(std::to_string(i));
    media::PhotoPrefetcher pool(plan, decoder.function(), 8, 4, 300, expected);
    EXPECT_EQ(decoder.startedAfterSettling(atOnce), atOnce) << expected;
    decoder.open();
    for (int i = 1; i <= 20; ++i) ASSERT_EQ(widthOf(pool.take(plan[i - 1])), i);
    for (const std::string& path : plan) EXPECT_EQ(decoder.timesStarted(path), 1) << path;
  }
}

TEST(MediaPhotoPrefetch, DecodesAtOnceNoMoreThanTheBudgetHoldsNorThanItHasWorkers) {
  for (auto [peak, workers, most] : {std::tuple{100, 8, 3}, {400, 8, 1}, {1, 4, 4}}) {
    GatedDecoder decoder(peak);
    decoder.open();
    std::vector<std::string> plan;
    for (int i = 1; i <= 40; ++i) plan.push_back(std::to_string(i));
    media::PhotoPrefetcher pool(plan, decoder.function(), workers, 40, 300);
    for (int i = 1; i <= 40; ++i) ASSERT_EQ(widthOf(pool.take(plan[i - 1])), i);
    // Before the first decode ends three may run, whatever the budget.
    EXPECT_LE(decoder.mostAtOnce(), std::max(most, 3)) << peak << " " << workers;
  }
}

TEST(MediaPhotoPrefetch, HoldsNoMorePhotosThanItDecodesAtOnceAndAFewMore) {
  GatedDecoder decoder(100);
  decoder.open();
  std::vector<std::string> plan;
  for (int i = 1; i <= 20; ++i) plan.push_back(std::to_string(i));
  media::PhotoPrefetcher pool(plan, decoder.function(), 8, 2, 300);
  ASSERT_EQ(widthOf(pool.take("1")), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int started = 0;
  for (const std::string& path : plan) started += decoder.timesStarted(path);
  EXPECT_EQ(started, 1 + 3 + 2);  // the one handed over, three at once, two more
}

TEST(MediaPhotoPrefetch, PhotosWaitingToBeDrawnTakeTheirShareOfTheBudget) {
  GatedDecoder decoder(100, 100);
  decoder.open();
  std::vector<std::string> plan;
  for (int i = 1; i <= 20; ++i) plan.push_back(std::to_string(i));
  media::PhotoPrefetcher pool(plan, decoder.function(), 8, 10, 300);
  ASSERT_EQ(widthOf(pool.take("1")), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int started = 0;
  for (const std::string& path : plan) started += decoder.timesStarted(path);
  EXPECT_EQ(started, 1 + 3);  // three waiting fill the budget; the extra ten never start
  for (int i = 2; i <= 20; ++i) ASSERT_EQ(widthOf(pool.take(plan[i - 1])), i);
}

TEST(MediaPhotoPrefetch, SkipsPhotosTheCallerWentPastAndIgnoresUnplannedOnes) {
  GatedDecoder decoder;
  decoder.open();
  media::PhotoPrefetcher pool({"1", "2", "3", "4"}, decoder.function(), 1, 0, kLargeBudget);
  EXPECT_EQ(widthOf(pool.take("7")), -2);
  EXPECT_EQ(widthOf(pool.take("3")), 3);  // 1 and 2 are dropped
  EXPECT_EQ(widthOf(pool.take("1")), -2);
  EXPECT_EQ(widthOf(pool.take("4")), 4);
}

TEST(MediaPhotoPrefetch, StopsWithDecodesUnderWayAndStartsNoMore) {
  GatedDecoder decoder;
  std::thread opener;
  {
    media::PhotoPrefetcher pool({"1", "2", "3", "4", "5"}, decoder.function(), 2, 0, kLargeBudget);
    EXPECT_EQ(decoder.startedAfterSettling(2), 2);
    opener = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      decoder.open();
    });
  }  // waits for the two under way
  opener.join();
  for (const char* path : {"3", "4", "5"}) EXPECT_EQ(decoder.timesStarted(path), 0) << path;
}

// Through the component: planned photos come fitted, a damaged one is refused when it is
// asked for and not before, and a photo outside the plan is decoded as ever.
TEST(MediaPhotoPrefetch, PlannedThumbnailsAreTheComponentsOwnAnswers) {
  harness::TempDir dir;
  media_test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=800x600", "-frames:v", "1", dir / "a.jpg"});
  harness::write_file(dir / "b.jpg", "not a photo");
  std::vector<std::string> plan = {dir / "a.jpg", dir / "b.jpg", dir / "a.jpg"};
  media::planUprightThumbnails(plan, 1920, 1920, 1080);
  auto first = media::createUprightThumbnail(plan[0], 1920);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(dynamic_cast<const media::FittedPhoto*>(first.get()), nullptr);
  EXPECT_EQ(first->width(), 800);
  EXPECT_EQ(media::createUprightThumbnail(plan[1], 1920), nullptr);
  auto unplanned = media::createUprightThumbnail(dir / "a.jpg", 640);  // another size
  ASSERT_NE(unplanned, nullptr);
  EXPECT_EQ(dynamic_cast<const media::FittedPhoto*>(unplanned.get()), nullptr);
  EXPECT_EQ(unplanned->width(), 640);
  auto last = media::createUprightThumbnail(plan[2], 1920);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->height(), 600);
  media::planUprightThumbnails({}, 1920, 1920, 1080);  // ends the plan for later tests
}

TEST(MediaPhotoPrefetch, CountsTheCoresItMayRunOn) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  EXPECT_EQ(support::availableCores(), static_cast<std::size_t>(CPU_COUNT(&set)));
}

}  // namespace
