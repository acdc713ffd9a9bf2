// The photo track writer against the stand-in writer: the plan, frame times, back-pressure,
// the writer's statuses and the failure table; and the free-space guard.
#include "reelsmith/photo_track.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <limits>

#include "fake_media.h"
#include "harness/temp_dir.h"
#include "reelsmith/movie.h"

namespace reelsmith {
namespace {

// The photo track into a file the test keeps when it is finished.
Status renderPhotosAt(const MovieRequest& request, const std::string& path) {
  // The movie is kept only if both steps succeed. When renderPhotos fails, keep() is not called
  // and the rendering's own status is returned, so tests see the first failure.
  CreatedMovie movie(path);
  Status status = renderPhotos(request, movie);
  if (status.ok()) status = movie.keep();
  return status;
}

// Tests share one fake media state reached through fake::media(): they set inputs and faults there
// before rendering, then read what the writer was asked to do.
class ReelsmithPhotoTrack : public ::testing::Test {
 protected:
  // Also called by hand between the cases of the failure table, so it must rebuild everything a
  // case can change: the fake's faults and photos as well as the request.
  void SetUp() override {
    fake::reset();
    setColorSpace(media::createSRGBColorSpace());
    request = MovieRequest();
    // The fake knows photos by path and size only, and a path not registered here counts as
    // unreadable.
    fake::media().photos["/p/1.jpg"] = {4000, 3000};
    fake::media().photos["/p/2.jpg"] = {3000, 4000};
    request.paths = {"/p/1.jpg", "/p/2.jpg"};
    request.title = "Holiday";
    // With the 2 second title card this makes 2 + 3 + 3 = 8 seconds, the 240 frames that later
    // tests count.
    request.secondsPerPhoto = 3;
  }

  std::string destination() const { return dir / "movie.mp4"; }

  harness::TempDir dir;
  MovieRequest request;
};

TEST_F(ReelsmithPhotoTrack, PlanIsTitleCardThenEveryPhotoInOrder) {
  // The repeated path must keep both of its places, and the order must stay as given rather than
  // sorted.
  request.paths = {"c.jpg", "a.jpg", "c.jpg"};
  std::vector<Segment> plan = framePlan(request);
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(plan[0].photo, std::nullopt);
  // The title card's length is fixed and does not follow secondsPerPhoto, which is 3 here.
  EXPECT_EQ(plan[0].seconds, 2);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(plan[i + 1].photo, request.paths[i]);
    EXPECT_EQ(plan[i + 1].seconds, 3);
  }
}

// The component may decode ahead only if it is told the photos once, before the first is
// asked for, in the order they are then asked for.
TEST_F(ReelsmithPhotoTrack, AnnouncesThePhotosOnceInTheOrderTheyAreAskedFor) {
  request.paths = {"/p/2.jpg", "/p/1.jpg", "/p/2.jpg"};
  ASSERT_TRUE(renderPhotosAt(request, destination()).ok());
  const fake::Media& m = fake::media();
  ASSERT_EQ(m.plannedPhotos.size(), 1u);
  EXPECT_EQ(m.plannedPhotos[0], request.paths);
  // A photo listed twice is asked for twice, so the requests match the announced list entry by
  // entry.
  EXPECT_EQ(m.thumbnailRequests, request.paths);
}

TEST_F(ReelsmithPhotoTrack, AppendsOneFramePerThirtiethWithoutGapsAndEndsAtTheLastFrame) {
  ASSERT_TRUE(renderPhotosAt(request, destination()).ok());
  const fake::Media& m = fake::media();
  ASSERT_EQ(m.appendTimes.size(), 30u * (2 + 2 * 3));
  for (size_t k = 0; k < m.appendTimes.size(); ++k) {
    // The raw value and timescale are compared, so frame k must be stamped exactly k/30, not a
    // rounded equivalent.
    ASSERT_EQ(m.appendTimes[k].value, static_cast<std::int64_t>(k));
    ASSERT_EQ(m.appendTimes[k].timescale, 30);
  }
  ASSERT_TRUE(m.sessionStart && m.sessionEnd);
  EXPECT_EQ(media::compare(*m.sessionStart, media::MediaTime::zero()), 0);
  // One frame past the last append, which is stamped 239/30: ending at 240/30 gives the last frame
  // its full thirtieth of a second.
  EXPECT_EQ(m.sessionEnd->value, 240);
  EXPECT_EQ(m.sessionEnd->timescale, 30);
  EXPECT_TRUE(m.finished);
  // One picture per segment, appended for each of its frames.
  EXPECT_EQ(m.buffersTaken, 3);
  // Frames 0 to 59 are the title card, 60 to 149 the first photo and 150 to 239 the second; the
  // buffer may change only at those borders.
  EXPECT_EQ(m.appendedBuffers[0], m.appendedBuffers[59]);
  EXPECT_NE(m.appendedBuffers[59], m.appendedBuffers[60]);
  EXPECT_EQ(m.appendedBuffers[60], m.appendedBuffers[149]);
  EXPECT_EQ(m.writerPath, destination());
}

TEST_F(ReelsmithPhotoTrack, BusyEncoderIsPolledUntilReady) {
  fake::media().busyPolls = 4;
  ASSERT_TRUE(renderPhotosAt(request, destination()).ok());
  EXPECT_EQ(fake::media().appendTimes.size(), 240u);
  // One poll for each of the 240 frames, plus the four that were answered busy.
  EXPECT_EQ(fake::media().readinessPolls, 240 + 4);
  // The task sleeps between two tests of a busy encoder instead of spinning.
  const auto& busy = fake::media().busyAnswers;
  ASSERT_EQ(busy.size(), 4u);
  // Four busy answers give three gaps. Only a lower bound is tested, so a slow machine cannot fail
  // it.
  for (size_t i = 1; i < busy.size(); ++i)
    EXPECT_GE(busy[i] - busy[i - 1], std::chrono::milliseconds(5));
}

TEST_F(ReelsmithPhotoTrack, WriterFailuresGiveTheWritersErrorElseEncoding) {
  struct Case {
    const char* name;
    // A plain function pointer, so the setup lambdas capture nothing and can act only on the
    // shared fake.
    void (*setUp)();
    std::string message;
  } cases[] = {
      {"creation refused",
       [] { fake::media().creationError = media::Error{"The folder does not exist."}; },
       "The folder does not exist."},
      {"input refused", [] { fake::media().canAddInput = false; },
       "Could not encode the movie on this Mac."},
      {"start refused with error",
       [] {
         fake::media().startWritingSucceeds = false;
         fake::media().writerError = media::Error{"The encoder could not start."};
       },
       "The encoder could not start."},
      {"start refused", [] { fake::media().startWritingSucceeds = false; },
       "Could not encode the movie on this Mac."},
      {"no pool", [] { fake::media().hasPool = false; }, "Could not encode the movie on this Mac."},
      {"failed while busy",
       [] {
         // One busy answer is needed for the writer to enter its waiting loop, where this failure
         // strikes.
         fake::media().busyPolls = 1;
         fake::media().failWhileBusy = true;
         fake::media().writerError = media::Error{"The disk is full."};
       },
       "The disk is full."},
      {"failed while busy, no error",
       [] {
         fake::media().busyPolls = 1;
         fake::media().failWhileBusy = true;
       },
       "Could not encode the movie on this Mac."},
      {"append refused",
       [] {
         // Counted from 0, this is the second frame of the first photo, so the title card and one
         // photo frame have already been accepted.
         fake::media().refuseAppendAt = 61;
         fake::media().writerError = media::Error{"The encoder stopped."};
       },
       "The encoder stopped."},
      {"append refused, no error", [] { fake::media().refuseAppendAt = 0; },
       "Could not encode the movie on this Mac."},
      {"finish failed",
       [] {
         fake::media().finishStatus = media::WriterStatus::failed;
         fake::media().writerError = media::Error{"The movie could not be finished."};
       },
       "The movie could not be finished."},
      {"finish cancelled", [] { fake::media().finishStatus = media::WriterStatus::cancelled; },
       "Could not encode the movie on this Mac."},
      {"unreadable photo", [] { fake::media().photos.erase("/p/2.jpg"); },
       "Could not read the photo “2.jpg”."},
  };
  for (const Case& c : cases) {
    SetUp();
    // A new folder for each case, so a file from an earlier case cannot stand in the way of
    // creating this one.
    harness::TempDir caseDir;
    c.setUp();
    Status status = renderPhotosAt(request, caseDir / "movie.mp4");
    EXPECT_EQ(status.description(), c.message) << c.name;
    EXPECT_FALSE(status.ok()) << c.name;
  }
}

TEST_F(ReelsmithPhotoTrack, UnreadablePhotoStopsThePlanThere) {
  request.paths = {"/p/1.jpg", "/p/missing.jpg", "/p/2.jpg"};
  Status status = renderPhotosAt(request, destination());
  EXPECT_EQ(status.description(), "Could not read the photo “missing.jpg”.");
  // The title card's 2 x 30 frames and the first photo's 3 x 30 were appended before the missing
  // photo was reached.
  EXPECT_EQ(fake::media().appendTimes.size(), 60u + 90u);
  // The third buffer is the missing photo's own: it is taken before the photo turns out to be
  // unreadable.
  EXPECT_EQ(fake::media().buffersTaken, 3) << "no later segment is attempted";
  EXPECT_FALSE(fake::media().finished);
}

TEST_F(ReelsmithPhotoTrack, FreeSpaceIsTestedBeforeThePictureIsComposed) {
  // No real volume can satisfy this reserve, so the guard fails without a disk having to be
  // filled.
  request.reserveBytes = std::numeric_limits<std::uint64_t>::max();
  Status status = renderPhotosAt(request, destination());
  ASSERT_NE(status.renderError(), nullptr);
  EXPECT_EQ(status.renderError()->errorCase(), RenderError::Case::freeSpace);
  // Not even the title card got a buffer, so the guard runs ahead of the first segment too.
  EXPECT_EQ(fake::media().buffersTaken, 0);
  EXPECT_TRUE(fake::media().appendTimes.empty());
}

TEST(ReelsmithFreeSpace, ComparesReservePlusNextWithoutOverflow) {
  harness::TempDir dir;
  std::string at = dir / "movie.mp4";
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(requireFreeSpace(at, 0, 0).ok());
  EXPECT_TRUE(requireFreeSpace(at, 1, 8000000).ok());
  // A plain 64-bit sum would wrap: most + 1 gives 0, and so does most / 2 + 1 added to itself,
  // which would pass as needing nothing. The last pair does not wrap and is simply too large.
  for (auto [reserve, next] : {std::pair{most, std::uint64_t{1}},
                               {std::uint64_t{1}, most},
                               {most, most},
                               {most / 2 + 1, most / 2 + 1},
                               {most, std::uint64_t{0}}}) {
    Status status = requireFreeSpace(at, reserve, next);
    ASSERT_NE(status.renderError(), nullptr);
    EXPECT_EQ(status.description(),
              "The destination is low on free space. Choose another drive or free up space and try "
              "again.");
  }
  // The folder that holds the file is queried; one that does not exist cannot be.
  EXPECT_FALSE(requireFreeSpace(dir / "no/such/folder/movie.mp4", 0, 0).ok());
}

TEST(ReelsmithFreeSpace, EqualityPassesOnAQuietVolume) {
  // Only a tmpfs of our own holds still long enough to compare to the byte; mounting needs root.
  harness::TempDir dir;
  std::string volume = dir / "volume";
  ::mkdir(volume.c_str(), 0700);
  if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=16m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  // Declared after dir, so it is destroyed first and the volume is detached before the temporary
  // folder goes, also when an assertion returns early.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{volume};
  struct statvfs st;
  ASSERT_EQ(::statvfs(volume.c_str(), &st), 0);
  // Widened before multiplying, so the byte count cannot overflow a narrower type.
  std::uint64_t available = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  std::string at = volume + "/movie.mp4";
  // The two amounts add up to exactly what is available, which passes; one byte more must fail.
  // The 16 MiB volume keeps the subtraction above zero.
  EXPECT_TRUE(requireFreeSpace(at, available - 8000000, 8000000).ok());
  EXPECT_FALSE(requireFreeSpace(at, available - 8000000 + 1, 8000000).ok());
  // The same limit with the whole amount on one side: all of it as reserve passes, and one byte
  // over as the next write fails.
  EXPECT_TRUE(requireFreeSpace(at, available, 0).ok());
  EXPECT_FALSE(requireFreeSpace(at, 0, available + 1).ok());
}

}  // namespace
}  // namespace reelsmith
