/*
 * Tests the movie writer from the outside, and the encoder pipeline and frame converter beneath it
 * directly. The writer tests take one path: add the video input, start writing, start the session,
 * append buffers at rising times, end the session, mark the input finished, then finish and wait
 * for the callback before the final status is read. Finished movies are judged by ffprobe, by
 * pixels decoded with ffmpeg and by a small box parser, so the writer's own report is not the only
 * evidence. The converter and pipeline tests count conversions and copies, which depend on the
 * identity a buffer gets when it is locked for writing.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "harness/temp_dir.h"
#include "media_test_support.h"
#include "platform/media/frames/frame_buffer.h"
#include "platform/media/frames/frame_converter.h"
#include "platform/media/video/encoder_pipeline.h"
#include "platform/support/unique_fd.h"

namespace {

using media_test::ffprobe;
using media_test::lines;

const media::Color kRed{0.8, 0.1, 0.1, 1}, kBlue{0.1, 0.1, 0.8, 1};

// Top-level MP4 box types in file order.
std::vector<std::string> topLevelBoxes(const std::string& bytes) {
  // Each box begins with a four-byte big-endian size, header included, and a four-byte type.
  // Adding the size to the offset lands on the next box: a first box of size 32 puts the second at
  // offset 32. Contents are skipped, so nested boxes are not listed.
  std::vector<std::string> boxes;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    std::uint64_t size = 0;
    // The cast matters where char is signed: a byte such as 0x80 would otherwise be widened with
    // its high bits set and spoil the bytes already shifted in.
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    boxes.push_back(bytes.substr(at + 4, 4));
    // A size of 1 means that the real size is the 64-bit number after the type, as a media data
    // box too large for 32 bits needs.
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    }
    // A size of 0 means the box runs to the end of the file, and any other size below the 8 header
    // bytes is malformed. Stopping here also keeps the loop from standing still; the type has been
    // recorded by then.
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

TEST(MediaWriterTest, WritesExactFramesOfH264WithTheIndexFirst) {
  harness::TempDir dir;
  std::string movie = dir / "movie.mp4";
  // Frames 0 to 19 are red and 20 to 44 blue, which gives the 45 frames counted below and decides
  // which frames are sampled for colour.
  ASSERT_EQ(media_test::writeMovie(movie, {{kRed, 20}, {kBlue, 25}}),
            media::WriterStatus::completed);

  std::string stream =
      ffprobe({"-select_streams", "v", "-show_entries",
               "stream=codec_name,width,height,color_primaries,color_transfer,color_space", "-of",
               "default=nw=1", movie});
  // ffprobe prints the fields in its own order, not in the order they were asked for, so the
  // expected text follows ffprobe.
  EXPECT_EQ(stream,
            "codec_name=h264\nwidth=1920\nheight=1080\ncolor_space=bt709\n"
            "color_transfer=bt709\ncolor_primaries=bt709\n");
  std::vector<std::string> times = lines(
      ffprobe({"-select_streams", "v", "-show_entries", "frame=pts", "-of", "csv=p=0", movie}));
  std::vector<std::string> duration =
      lines(ffprobe({"-select_streams", "v", "-show_entries", "stream=time_base,duration_ts", "-of",
                     "csv=p=0", movie}));
  ASSERT_EQ(times.size(), 45u);
  ASSERT_EQ(duration.size(), 1u);
  // The track's time base is a multiple of 1/30: frame k at k/30, the last lasting 1/30.
  std::string base = duration[0].substr(0, duration[0].find(','));
  ASSERT_EQ(base.substr(0, 2), "1/");
  // Reads the number after "1/". With a time base of 1/15360, for example, frame 2 must be at 2 *
  // 15360 / 30 = 1024 and the whole track must last 23040. Divisibility by 30 is asserted first so
  // that these divisions are exact.
  long scale = std::stol(base.substr(2));
  ASSERT_EQ(scale % 30, 0);
  for (std::size_t k = 0; k < times.size(); ++k) {
    EXPECT_EQ(std::stol(times[k]), static_cast<long>(k) * scale / 30) << k;
  }
  EXPECT_EQ(std::stol(duration[0].substr(duration[0].find(',') + 1)), 45 * scale / 30);

  std::vector<std::string> boxes = topLevelBoxes(harness::read_file(movie));
  auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  // Both iterators point into the same vector, so comparing them compares places in the file. With
  // the index ahead of the media data, a player can start before it has the whole file.
  EXPECT_LT(moov, mdat);
  // And the pictures are the ones appended.
  std::string rgb = media_test::ffmpeg(
      {"-i", movie, "-vf",
       "select='eq(n\\,10)+eq(n\\,40)',scale=in_color_matrix=bt709:in_range=tv,format=rgb24,"
       "crop=1:1:960:540",
       "-vsync", "0", "-f", "rawvideo", "-"});
  // Frame 10 lies in the red run and frame 40 in the blue one. Each is cropped to its centre
  // pixel, which leaves two pixels of three bytes.
  ASSERT_EQ(rgb.size(), 6u);
  std::vector<int> values(rgb.begin(), rgb.end());
  // Where char is signed, 204 arrives as -52; the mask turns it back into 204.
  for (int& v : values) v &= 0xff;
  // The colours scaled to bytes: 0.8 * 255 = 204 and 0.1 * 255 = 25.5, rounded to 26. The
  // tolerance of 4 allows for the losses of colour conversion and coding.
  std::vector<int> expected = {204, 26, 26, 26, 26, 204};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(values[i], expected[i], 4) << i;
}

// A smooth picture with detail in every channel, different for each `seed`.
void paintPattern(media::PixelBuffer& buffer, int seed) {
  // Locking with false asks for write access, which also gives the buffer a new picture identity.
  // A failed assertion returns from this helper only; the calling test goes on.
  ASSERT_TRUE(buffer.lock(false));
  for (int y = 0; y < buffer.height(); ++y) {
    // Rows are found through bytesPerRow because a buffer may pad them beyond width * 4. Within a
    // pixel the bytes are blue, green, red, alpha.
    std::uint8_t* row = buffer.baseAddress() + y * buffer.bytesPerRow();
    for (int x = 0; x < buffer.width(); ++x) {
      // The product of sine and cosine stays within -1 and 1, so blue stays between 28 and 228 and
      // cannot wrap. The seed shifts the wave sideways.
      row[x * 4 + 0] = static_cast<std::uint8_t>(128 + 100 * std::sin((x + 97 * seed) / 50.0) *
                                                           std::cos(y / 37.0));
      // The seed raises green by 60 and the remainder keeps it in a byte: at the bottom row of a
      // 1080-line picture seed 1 gives 255 + 60 = 315, stored as 59.
      row[x * 4 + 1] = static_cast<std::uint8_t>((y * 255 / 1079 + 60 * seed) % 256);
      row[x * 4 + 2] = static_cast<std::uint8_t>(x * 255 / 1919);
      row[x * 4 + 3] = 255;
    }
  }
  buffer.unlock();
}

// Peak signal-to-noise ratio in decibels between one decoded frame and its source; higher is
// closer. The decoded string holds tightly packed 1920x1080 frames of three bytes a pixel, so the
// frame's number alone gives its offset. The source must be a buffer of that size.
double psnr(const std::string& rgb, std::size_t frame, media::PixelBuffer& source) {
  const std::size_t frameBytes = 1920 * 1080 * 3;
  double sum = 0;
  for (int y = 0; y < 1080; ++y) {
    const std::uint8_t* bgra = source.baseAddress() + y * source.bytesPerRow();
    const char* decoded = rgb.data() + frame * frameBytes + static_cast<std::size_t>(y) * 1920 * 3;
    for (int x = 0; x < 1920; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Decoded pixels are red, green, blue and the source is blue first, so channel c is
        // compared with byte 2 - c. Both bytes are promoted to int before the subtraction, so the
        // difference can be negative.
        double d = static_cast<std::uint8_t>(decoded[x * 3 + c]) - bgra[x * 4 + (2 - c)];
        sum += d * d;
      }
    }
  }
  double mse = sum / (1920.0 * 1080 * 3);
  // Identical pictures would divide by zero, so they score a fixed 99. A mean squared error of 10
  // gives about 38.1 dB.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255 / mse);
}

TEST(MediaWriterTest, RepeatedPicturesAreCodedAsExactCopies) {
  harness::TempDir dir;
  std::string movie = dir / "movie.mp4";
  media::Error error;
  auto writer = media::createMovieWriter(movie, &error);
  writer->addVideoInput({}, {});
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(media::MediaTime::zero());
  auto pool = writer->pixelBufferPool();
  // A run with repeats, a picture shown once and a longer run: 33 frames in all, with new pictures
  // at frames 0, 12 and 13.
  const int counts[] = {12, 1, 20};
  std::vector<std::shared_ptr<media::PixelBuffer>> pictures;
  int frame = 0;
  for (int picture = 0; picture < 3; ++picture) {
    // Each picture is kept to the end, because its pixels are compared with the decoded frames
    // after the movie is finished.
    pictures.push_back(pool->createPixelBuffer());
    paintPattern(*pictures.back(), picture);
    for (int i = 0; i < counts[picture]; ++i, ++frame) {
      while (!writer->isReadyForMoreMediaData())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_TRUE(writer->append(pictures.back(), media::MediaTime::make(frame, 30)));
    }
  }
  // The counter now stands at 33, one past the last frame, so the last frame lasts 1/30 like the
  // others.
  writer->endSession(media::MediaTime::make(frame, 30));
  writer->markAsFinished();
  media_test::Completion<> done;
  writer->finishWriting(done.callback());
  done.wait();
  ASSERT_EQ(writer->status(), media::WriterStatus::completed);

  // A strict decode: any syntax or reference error fails.
  media_test::ffmpeg({"-xerror", "-i", movie, "-f", "null", "-"});
  std::vector<std::string> packets = lines(ffprobe(
      {"-select_streams", "v", "-show_entries", "packet=size,flags", "-of", "csv=p=0", movie}));
  ASSERT_EQ(packets.size(), 33u);
  int copies = 0;
  std::vector<int> keyframes;
  for (std::size_t k = 0; k < packets.size(); ++k) {
    // stoi stops at the comma, so it reads the size alone from a line such as "20,__". A packet
    // under 64 bytes is too small for a fresh coding of this detailed picture and is counted as a
    // copy.
    copies += std::stoi(packets[k]) < 64;
    if (packets[k].find(",K") != std::string::npos) keyframes.push_back(static_cast<int>(k));
  }
  EXPECT_EQ(copies, 30);  // all but the first frame of each picture
  // Every new picture starts afresh, so a player can seek to each of them.
  EXPECT_EQ(keyframes, (std::vector<int>{0, 12, 13}));

  std::string rgb = media_test::ffmpeg({"-i", movie, "-vf",
                                        "scale=in_color_matrix=bt709:in_range=tv,format=rgb24",
                                        "-f", "rawvideo", "-"});
  ASSERT_EQ(rgb.size(), 33u * 1920 * 1080 * 3);
  const std::size_t frameBytes = 1920 * 1080 * 3;
  auto decoded = [&](int k) { return rgb.substr(k * frameBytes, frameBytes); };
  // Repeats must decode to the very bytes of their first frame. Comparing the two ends of a run
  // would show any drift gathered in between.
  EXPECT_EQ(decoded(0), decoded(11));
  EXPECT_EQ(decoded(13), decoded(32));
  int first = 0;
  for (int picture = 0; picture < 3; ++picture) {
    // The first and last frame of each run: 0 and 11, then 12 twice, then 13 and 32. The limit of
    // 38 dB allows a mean squared error of about 10.3.
    for (int k : {first, first + counts[picture] - 1}) {
      EXPECT_GE(psnr(rgb, k, *pictures[picture]), 38.0) << "frame " << k;
    }
    first += counts[picture];
  }
}

TEST(MediaWriterTest, ALaterSessionEndStretchesTheLastFrame) {
  harness::TempDir dir;
  std::string movie = dir / "movie.mp4";
  media::Error error;
  auto writer = media::createMovieWriter(movie, &error);
  ASSERT_NE(writer, nullptr);
  writer->addVideoInput({}, {});
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(media::MediaTime::zero());
  auto buffer = writer->pixelBufferPool()->createPixelBuffer();
  media_test::paint(*buffer, kRed);
  // The frames start at 0, 1/30 and 2/30. With the session ended at one second, the last must last
  // 28/30 for the stream to come to 1.000000.
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(writer->append(buffer, media::MediaTime::make(k, 30)));
  writer->endSession(media::MediaTime::make(1, 1));
  writer->markAsFinished();
  media_test::Completion<> done;
  writer->finishWriting(done.callback());
  done.wait();
  ASSERT_EQ(writer->status(), media::WriterStatus::completed);
  EXPECT_EQ(ffprobe({"-select_streams", "v", "-show_entries", "stream=duration", "-of", "csv=p=0",
                     movie}),
            "1.000000\n");
}

TEST(MediaWriterTest, AFullQueueMakesTheWriterNotReady) {
  harness::TempDir dir;
  media::Error error;
  auto writer = media::createMovieWriter(dir / "movie.mp4", &error);
  ASSERT_NE(writer, nullptr);
  // Before an input is added and writing has started, the writer takes no data and has no pool to
  // hand out.
  EXPECT_FALSE(writer->isReadyForMoreMediaData());
  EXPECT_EQ(writer->pixelBufferPool(), nullptr);
  writer->addVideoInput({}, {});
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(media::MediaTime::zero());
  auto buffer = writer->pixelBufferPool()->createPixelBuffer();
  bool sawNotReady = false;
  // New content every frame: each costs a conversion, appends cost nothing.
  for (int k = 0; k < 64 && !sawNotReady; ++k) {
    buffer->lock(false);
    // One byte is enough, because the write lock makes the buffer a new picture. Unchanged appends
    // would be cheap repeats and might never fill the queue.
    buffer->baseAddress()[k] = static_cast<std::uint8_t>(k);
    buffer->unlock();
    // Readiness is advice, not a gate: the append that fills the queue still succeeds, and the
    // writer is still writing afterwards.
    ASSERT_TRUE(writer->append(buffer, media::MediaTime::make(k, 30)));
    sawNotReady = !writer->isReadyForMoreMediaData();
  }
  EXPECT_TRUE(sawNotReady);
  EXPECT_EQ(writer->status(), media::WriterStatus::writing);
}

TEST(MediaWriterTest, RefusesFramesOutOfOrderAndReportsWhy) {
  harness::TempDir dir;
  auto writer = media_test::startedWriter(dir / "movie.mp4");
  ASSERT_NE(writer, nullptr);
  auto buffer = writer->pixelBufferPool()->createPixelBuffer();
  ASSERT_TRUE(writer->append(buffer, media::MediaTime::make(1, 30)));
  // Times must rise strictly, so an equal time is refused as well as an earlier one. The refusal
  // fails the whole writer, not just this frame.
  EXPECT_FALSE(writer->append(buffer, media::MediaTime::make(1, 30)));
  EXPECT_EQ(writer->status(), media::WriterStatus::failed);
  ASSERT_TRUE(writer->error().has_value());
  EXPECT_FALSE(writer->error()->description.empty());
  EXPECT_FALSE(writer->isReadyForMoreMediaData());
  media_test::Completion<> done;
  // Finishing a failed writer must still call back, or this wait would never end, and it must not
  // turn the failure into success.
  writer->finishWriting(done.callback());
  done.wait();
  EXPECT_EQ(writer->status(), media::WriterStatus::failed);
}

TEST(MediaWriterTest, CreationFailsForAMissingFolderOrAnExistingFile) {
  harness::TempDir dir;
  harness::write_file(dir / "taken.mp4", "keep me");
  struct Case {
    std::string path;
    std::string mentions;
  } cases[] = {{dir / "no-such-folder/movie.mp4", "folder"}, {dir / "taken.mp4", "already exists"}};
  for (const Case& c : cases) {
    media::Error error;
    EXPECT_EQ(media::createMovieWriter(c.path, &error), nullptr) << c.path;
    // The message has to name the cause, so each case looks for its own words. The second case
    // must also leave the file's contents as they were, which is checked after the loop.
    EXPECT_NE(error.description.find(c.mentions), std::string::npos) << error.description;
  }
  EXPECT_EQ(harness::read_file(dir / "taken.mp4"), "keep me");
}

// Another process replaces the new file's name with a link to someone else's file: the
// movie, its index moved to the front as well, goes only through the writer's descriptor,
// and finishing says the name no longer holds it.
TEST(MediaWriterTest, WritesOnlyThroughItsDescriptorAndNoticesAReplacedName) {
  harness::TempDir dir;
  std::string path = dir / "movie.mp4", moved = dir / "moved.mp4", victim = dir / "victim.txt";
  harness::write_file(victim, "someone else's");
  media::Error error;
  auto writer = media::createMovieWriter(path, &error);
  ASSERT_NE(writer, nullptr) << error.description;
  struct stat created;
  // Taken before the rename: stat follows links, so later the same path would describe the victim.
  ASSERT_EQ(::stat(path.c_str(), &created), 0);
  EXPECT_EQ(writer->fileIdentity().device, static_cast<std::uint64_t>(created.st_dev));
  EXPECT_EQ(writer->fileIdentity().inode, static_cast<std::uint64_t>(created.st_ino));
  ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
  // From here on, anything the writer opened or wrote by name would reach the victim through the
  // link.
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);

  media::VideoSettings settings;
  media::SourcePixelAttributes attributes;
  writer->addVideoInput(settings, attributes);
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(media::MediaTime::zero());
  auto buffer = writer->pixelBufferPool()->createPixelBuffer();
  media_test::paint(*buffer, kRed);
  for (int frame = 0; frame < 30; ++frame) {
    while (!writer->isReadyForMoreMediaData())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(writer->append(buffer, media::MediaTime::make(frame, 30)));
  }
  writer->endSession(media::MediaTime::make(30, 30));
  writer->markAsFinished();
  media_test::Completion<> finished;
  writer->finishWriting(finished.callback());
  finished.wait();

  // The status is a failure although the movie itself is complete: the checks below find all 30
  // frames under the moved name.
  EXPECT_EQ(writer->status(), media::WriterStatus::failed);
  ASSERT_TRUE(writer->error().has_value());
  EXPECT_NE(writer->error()->description.find("replaced"), std::string::npos);
  EXPECT_EQ(harness::read_file(victim), "someone else's");
  std::vector<std::string> boxes = topLevelBoxes(harness::read_file(moved));
  ASSERT_GE(boxes.size(), 3u);
  // Second place puts the index straight after the first box, ahead of the media data, so moving
  // it forward worked through the descriptor too.
  EXPECT_EQ(boxes[1], "moov");
  EXPECT_EQ(lines(ffprobe({"-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                           "stream=nb_read_frames", "-of", "csv=p=0", moved}))
                .front(),
            "30");
}

TEST(MediaWriterTest, RejectsInputsItCannotEncode) {
  harness::TempDir dir;
  media::Error error;
  auto writer = media::createMovieWriter(dir / "movie.mp4", &error);
  media::SourcePixelAttributes otherFormat;
  otherFormat.pixelFormat = 0x32767579;
  EXPECT_FALSE(writer->canAddVideoInput({}, otherFormat));
  media::VideoSettings odd;
  odd.width = 1919;
  EXPECT_FALSE(writer->canAddVideoInput(odd, {}));
  EXPECT_TRUE(writer->canAddVideoInput({}, {}));
  // Asking whether an input can be added does not add it, so the accepted query above leaves the
  // writer without one.
  EXPECT_FALSE(writer->startWriting());  // no input yet
  EXPECT_EQ(writer->status(), media::WriterStatus::failed);
}

TEST(MediaWriterTest, ConvertsAPictureOnceUntilItIsLockedForWriting) {
  media::FrameBuffer buffer(64, 32);
  media::FrameConverter converter;
  ASSERT_TRUE(converter.open(64, 32));
  buffer.lock(false);
  std::fill(buffer.baseAddress(), buffer.baseAddress() + buffer.bytesPerRow() * 32, 255);
  buffer.unlock();
  // The identity is taken afresh for each call, yet stays the same because nothing locks the
  // buffer in between. The second and third calls are served from the first conversion.
  for (int i = 0; i < 3; ++i) converter.convert(buffer, media::pictureIdOf(buffer));
  EXPECT_EQ(converter.conversions(), 1u);
  buffer.lock(true);  // reading changes nothing
  buffer.unlock();
  converter.convert(buffer, media::pictureIdOf(buffer));
  EXPECT_EQ(converter.conversions(), 1u);
  // The write lock is what marks the picture as changed; the converter does not compare pixels.
  buffer.lock(false);
  std::fill(buffer.baseAddress(), buffer.baseAddress() + buffer.bytesPerRow() * 32, 0);
  buffer.unlock();
  const media::YuvPlanes* planes = converter.convert(buffer, media::pictureIdOf(buffer));
  EXPECT_EQ(converter.conversions(), 2u);
  ASSERT_NE(planes, nullptr);
  EXPECT_EQ(planes->plane[0][0], 16);  // black in limited range
  // Another buffer has its own identity, so it costs a conversion even at the same size.
  media::FrameBuffer other(64, 32);
  converter.convert(other, media::pictureIdOf(other));
  EXPECT_EQ(converter.conversions(), 3u);
}

}  // namespace

namespace {

// The pipeline on the test's own thread: what it is told is a repeat becomes a copy of the
// picture before it, whatever the buffer holds by then; a changed buffer is a new picture.
TEST(MediaWriterTest, PipelineCodesWhatItIsToldIsARepeatAsACopyWithoutThreads) {
  harness::TempDir dir;
  std::string movie = dir / "movie.mp4";
  media_test::PipelineFile file = media_test::pipelineFile(movie, 64, 32);
  media::EncoderPipeline pipeline(file.settings);
  ASSERT_TRUE(media_test::succeeded(pipeline.open()));
  auto buffer = std::make_shared<media::FrameBuffer>(64, 32);
  // The identity is read when the frame is made, so a frame built after a repaint carries the new
  // one. The caller decides whether the frame counts as a new picture.
  auto frame = [&](std::int64_t ticks, bool newPicture) {
    return media::VideoFrame{buffer, media::pictureIdOf(*buffer), ticks, newPicture};
  };
  paintPattern(*buffer, 0);
  ASSERT_TRUE(media_test::succeeded(pipeline.encode(frame(0, true))));
  ASSERT_TRUE(media_test::succeeded(pipeline.encode(frame(1, false))));
  paintPattern(*buffer, 1);
  ASSERT_TRUE(media_test::succeeded(pipeline.encode(frame(2, true))));
  ASSERT_TRUE(media_test::succeeded(pipeline.encode(frame(3, false))));
  ASSERT_TRUE(media_test::succeeded(pipeline.encode(frame(4, false))));
  // The end is given in ticks as well, so the last frame, at tick 4, lasts one tick.
  ASSERT_TRUE(media_test::succeeded(pipeline.finish(5)));
  // Five frames need two conversions, for ticks 0 and 2; ticks 1, 3 and 4 are copies.
  EXPECT_EQ(pipeline.conversions(), 2u);
  EXPECT_EQ(pipeline.copies(), 3u);
  media_test::ffmpeg({"-xerror", "-i", movie, "-f", "null", "-"});
  std::vector<std::string> packets = lines(ffprobe(
      {"-select_streams", "v", "-show_entries", "packet=pts,flags", "-of", "csv=p=0", movie}));
  // One tick is 512 units of the track's time base, so tick 2 is at 1024. Only the two new
  // pictures carry the key flag.
  EXPECT_EQ(packets, (std::vector<std::string>{"0,K_", "512,__", "1024,K_", "1536,__", "2048,__"}));
}

// A buffer of the movie's size that cannot be read.
class UnreadableBuffer : public media::PixelBuffer {
 public:
  int width() const override { return 1920; }
  int height() const override { return 1080; }
  // The refused lock is the failure under test. Size and row length are those of an ordinary
  // picture, so nothing else about the buffer stands out.
  bool lock(bool) override { return false; }
  void unlock() override {}
  std::uint8_t* baseAddress() override { return nullptr; }
  std::size_t bytesPerRow() const override { return 1920 * 4; }
};

std::size_t threadsOfThisProcess() {
  std::size_t count = 0;
  // Linux keeps one entry in this directory for each thread of the process, and the iterator
  // leaves out "." and "..".
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// The pictures are encoded on the writer's pool: a picture that fails there fails the
// writer with the encoder's sentence, and finishing reports the failure.
TEST(MediaWriterTest, APictureThatCannotBeEncodedMidMovieFailsTheWriter) {
  harness::TempDir dir;
  auto writer = media_test::startedWriter(dir / "movie.mp4");
  ASSERT_NE(writer, nullptr);
  auto pool = writer->pixelBufferPool();
  int frame = 0;
  // Encoding runs behind append, so the bad picture, frames 6 to 8, may show as a failure only
  // some frames later. The status check ends the loop whenever that happens.
  for (int picture = 0; picture < 6 && writer->status() == media::WriterStatus::writing;
       ++picture) {
    std::shared_ptr<media::PixelBuffer> buffer = pool->createPixelBuffer();
    if (picture == 2) {
      buffer = std::make_shared<UnreadableBuffer>();
    } else {
      paintPattern(*buffer, picture);
    }
    for (int i = 0; i < 3; ++i, ++frame) {
      // A failed writer does not become ready again, so waiting on readiness alone could go on for
      // ever.
      while (!writer->isReadyForMoreMediaData() &&
             writer->status() == media::WriterStatus::writing) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // The writer can fail between the wait and this call, so a refused append is expected here
      // and is no test failure. The break leaves the inner loop, and the status check ends the
      // outer one.
      if (!writer->append(buffer, media::MediaTime::make(frame, 30))) break;
    }
  }
  writer->markAsFinished();
  media_test::Completion<> done;
  writer->finishWriting(done.callback());
  done.wait();
  EXPECT_EQ(writer->status(), media::WriterStatus::failed);
  ASSERT_TRUE(writer->error().has_value());
  EXPECT_EQ(writer->error()->description, "A video frame could not be converted for the encoder.");
}

// A writer destroyed while its pictures are being encoded stops and joins every thread
// it started, the pool's as well as its encoder thread.
TEST(MediaWriterTest, DestroyingAWriterMidMovieLeavesNoThreadBehind) {
  harness::TempDir dir;
  std::size_t before = threadsOfThisProcess();
  {
    auto writer = media_test::startedWriter(dir / "movie.mp4");
    ASSERT_NE(writer, nullptr);
    auto buffer = writer->pixelBufferPool()->createPixelBuffer();
    // Six different pictures go in without waiting for readiness or finishing, to leave work under
    // way when the scope ends.
    for (int k = 0; k < 6; ++k) {
      paintPattern(*buffer, k);
      ASSERT_TRUE(writer->append(buffer, media::MediaTime::make(k, 30)));
    }
    // Shows that the writer did start threads; without this, equal counts afterwards would prove
    // nothing.
    EXPECT_GT(threadsOfThisProcess(), before);
  }
  EXPECT_EQ(threadsOfThisProcess(), before);
}

TEST(MediaWriterTest, APictureIsTheSameOnlyUntilItsBufferIsLockedForWriting) {
  media::FrameBuffer buffer(64, 32), other(64, 32);
  media::PictureId before = media::pictureIdOf(buffer);
  EXPECT_TRUE(media::samePicture(before, media::pictureIdOf(buffer)));
  buffer.lock(true);
  EXPECT_TRUE(media::samePicture(before, media::pictureIdOf(buffer)));
  // The lock alone changes the identity, before a byte is written, since the writer cannot know
  // what the caller will do with the memory.
  buffer.lock(false);
  EXPECT_FALSE(media::samePicture(before, media::pictureIdOf(buffer)));
  EXPECT_FALSE(media::samePicture(media::pictureIdOf(buffer), media::pictureIdOf(other)));
  EXPECT_FALSE(media::samePicture({}, {}));  // a buffer that cannot tell its changes
}

}  // namespace
