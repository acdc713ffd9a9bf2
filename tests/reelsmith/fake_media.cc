/*
 * A media component without codecs: factory functions hand out small objects that read their
 * behaviour from one shared record, media(), and write what was asked of them back into it. A test
 * sets the record up, runs the code under test, then reads it. The writer creates a real file and
 * leaves its path in the record, which lets an asset opened later on that path load as the written
 * movie. Finishing a movie, exporting and loading tracks successfully call back on another thread,
 * joined before the call returns, so the callback's effects are complete by then.
 */
#include "fake_media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <mutex>
#include <numeric>
#include <thread>

namespace fake {

// The record is built on first use, which C++ makes safe even when two threads arrive together.
// Everyone gets the same object, so a setting holds until reset().
Media& media() {
  static Media state;
  return state;
}

// Assigns over the existing object, so a reference from media() stays good, but references to
// elements inside its containers do not.
void reset() { media() = Media(); }

}  // namespace fake

namespace media {
namespace {

using fake::media;

// The least common multiple lets both times be expressed without rounding: 30 and 44100 give
// 44100, 600 and 44100 give 88200. It is computed in 64 bits and narrowed again by the callers.
std::int64_t commonScale(std::int32_t a, std::int32_t b) { return std::lcm<std::int64_t>(a, b); }

// `scale` must be a multiple of the time's own timescale, or the integer division would lose part
// of the value. 45/30 at scale 600 becomes 45 * 20 = 900/600.
MediaTime atScale(MediaTime t, std::int64_t scale) {
  return {t.value * (scale / t.timescale), static_cast<std::int32_t>(scale)};
}

// Carries no data; createBitmapContext only asks whether it was given one.
class FakeColorSpace : public ColorSpace {};

class FakeImage : public Image {
 public:
  FakeImage(int w, int h) : w_(w), h_(h) {}
  int width() const override { return w_; }
  int height() const override { return h_; }

 private:
  int w_, h_;
};

// Reports a full 1920x1080 frame at 4 bytes per pixel (7680 per row) but owns a single byte. This
// works because the context drawn into it records calls and touches no memory; code that writes
// pixels through baseAddress() would run past the object.
class FakeBuffer : public PixelBuffer {
 public:
  int width() const override { return 1920; }
  int height() const override { return 1080; }
  bool lock(bool) override {
    // Goes up here and down in unlock(), so the count is back at 0 once each lock has been paired.
    ++media().buffersLocked;
    return true;
  }
  void unlock() override { --media().buffersLocked; }
  std::uint8_t* baseAddress() override { return &byte_; }
  std::size_t bytesPerRow() const override { return 7680; }

 private:
  std::uint8_t byte_ = 0;
};

class FakePool : public PixelBufferPool {
 public:
  std::shared_ptr<PixelBuffer> createPixelBuffer() override {
    if (!media().poolGivesBuffers) return nullptr;
    // Counted after the refusal above, so buffersTaken holds only buffers really handed out.
    ++media().buffersTaken;
    return std::make_shared<FakeBuffer>();
  }
};

class FakeFont : public Font {
 public:
  explicit FakeFont(double size) : size_(size) {}
  double size() const override { return size_; }

 private:
  double size_;
};

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is one per character
// for well-formed text. "é" is C3 A9: C3 counts, A9 does not, giving 1.
std::size_t scalars(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

class FakeLine : public TextLine {
 public:
  FakeLine(std::string text, double size, double width)
      : text_(std::move(text)), size_(size), width_(width) {}
  // At size 40 the box is {2, -10, width, 40}. Its origin is not zero, so layout that ignores the
  // origin ends up at visibly different coordinates.
  Rect opticalBounds() const override { return {2, -0.25 * size_, width_, size_}; }
  const std::string& text() const { return text_; }
  double fontSize() const { return size_; }

 private:
  std::string text_;
  double size_, width_;
};

class FakeContext : public DrawingContext {
 public:
  void setFillColor(Color color) override { media().fillColors.push_back(color); }
  void fillRect(Rect rect) override { media().fills.push_back(rect); }
  void setHighInterpolationQuality() override { media().highInterpolation = true; }
  void drawImage(const Image&, Rect rect) override { media().drawnImages.push_back(rect); }
  void setTextPosition(double x, double y) override { x_ = x, y_ = y; }
  // The cast is unchecked: lines must come from createTextLine or createEndTruncatedLine. The
  // position is whatever setTextPosition last left, 0,0 at first, and drawing does not advance it.
  void drawLine(const TextLine& line) override {
    auto& fakeLine = static_cast<const FakeLine&>(line);
    media().drawnTexts.push_back({fakeLine.text(), fakeLine.fontSize(), x_, y_});
  }

 private:
  double x_ = 0, y_ = 0;
};

// The status starts at unknown, goes to writing in startWriting() and to finishStatus in
// finishWriting(). A refused start, a refused append or a failing busy poll turns it to failed
// instead.
class FakeWriter : public MovieWriter {
 public:
  explicit FakeWriter(FileIdentity identity) : identity_(identity) {}
  bool canAddVideoInput(const VideoSettings&, const SourcePixelAttributes&) override {
    return media().canAddInput;
  }
  void addVideoInput(const VideoSettings&, const SourcePixelAttributes&) override {}
  bool startWriting() override {
    if (!media().startWritingSucceeds) {
      status_ = WriterStatus::failed;
      return false;
    }
    status_ = WriterStatus::writing;
    return true;
  }
  void startSession(MediaTime at) override { media().sessionStart = at; }
  std::shared_ptr<PixelBufferPool> pixelBufferPool() override {
    // A pool exists only while writing, so asking before startWriting() gives null even with
    // hasPool set.
    if (!media().hasPool || status_ != WriterStatus::writing) return nullptr;
    return std::make_shared<FakePool>();
  }
  bool isReadyForMoreMediaData() override {
    ++media().readinessPolls;
    // With busyPolls at 3, three calls answer "no" and the fourth "yes". failWhileBusy changes the
    // status on a "no" without any other sign, so a waiting caller notices only by checking
    // status() between polls.
    if (media().busyPolls > 0) {
      --media().busyPolls;
      media().busyAnswers.push_back(std::chrono::steady_clock::now());
      if (media().failWhileBusy) status_ = WriterStatus::failed;
      return false;
    }
    return true;
  }
  WriterStatus status() override { return status_; }
  std::optional<Error> error() override {
    // In every status but writing, a successful end included, this is simply what the test stored.
    if (status_ == WriterStatus::writing) return std::nullopt;
    return media().writerError;
  }
  bool append(const std::shared_ptr<PixelBuffer>& buffer, MediaTime time) override {
    // The frame index is the number of appends accepted so far, so 0 refuses the first one. A
    // refused append is not recorded, which means a retry meets the same index and is refused
    // again.
    if (media().refuseAppendAt &&
        *media().refuseAppendAt == static_cast<std::int64_t>(media().appendTimes.size())) {
      status_ = WriterStatus::failed;
      return false;
    }
    media().appendTimes.push_back(time);
    // Only the address is kept, to tell buffers apart; the record does not keep the buffer alive,
    // so it must not be dereferenced later.
    media().appendedBuffers.push_back(buffer.get());
    return true;
  }
  void endSession(MediaTime at) override { media().sessionEnd = at; }
  void markAsFinished() override {}
  void finishWriting(std::function<void()> completion) override {
    media().finished = true;
    // Set before the completion runs, so a completion that reads status() sees the final value.
    status_ = media().finishStatus;
    // Completion from another thread, as the real encoder does.
    std::thread(std::move(completion)).join();
  }
  FileIdentity fileIdentity() override { return identity_; }

 private:
  FileIdentity identity_;
  WriterStatus status_ = WriterStatus::unknown;
};

class FakeTrack : public Track {
 public:
  FakeTrack(MediaKind kind, TimeRange range, std::optional<Error> rangeError)
      : kind_(kind), range_(range), rangeError_(std::move(rangeError)) {}
  MediaKind kind() const override { return kind_; }
  void loadTimeRange(
      std::function<void(std::optional<TimeRange>, std::optional<Error>)> done) override {
    // The callback gets either the error or the range, with the error winning, and runs on the
    // caller's thread.
    if (rangeError_) return done(std::nullopt, rangeError_);
    done(range_, std::nullopt);
  }

 private:
  MediaKind kind_;
  TimeRange range_;
  std::optional<Error> rangeError_;
};

// Guards writerPath between createMovieWriter and assets being loaded on another thread.
std::mutex writerPathMutex;

std::string writerPath() {
  std::lock_guard<std::mutex> hold(writerPathMutex);
  return media().writerPath;
}

class FakeAsset : public Asset {
 public:
  explicit FakeAsset(std::string path) : path_(std::move(path)) {}
  void loadTracks(MediaKind kind,
                  std::function<void(std::vector<TrackRef>, std::optional<Error>)> done) override {
    auto found = media().assets.find(path_);
    // A path listed in `assets` wins over the writer's path, so a test can replace writtenMovie by
    // listing the output itself.
    bool written = found == media().assets.end() && path_ == writerPath();
    if (found == media().assets.end() && !written)
      return done({}, Error{"The file could not be opened."});
    const fake::AssetSpec& spec = written ? media().writtenMovie : found->second;
    if (spec.loadError) return done({}, spec.loadError);
    std::vector<TrackRef> tracks;
    // A kind without a range yields an empty list and no error, which is how a file lacking sound
    // or pictures looks. There is at most one track of a kind.
    const std::optional<TimeRange>& range = kind == MediaKind::video ? spec.video : spec.audio;
    if (range) tracks.push_back(std::make_shared<FakeTrack>(kind, *range, spec.rangeError));
    std::thread([done, tracks] { done(tracks, std::nullopt); }).join();
  }

 private:
  std::string path_;
};

class FakeCompositionTrack : public CompositionTrack {
 public:
  explicit FakeCompositionTrack(MediaKind kind) : kind_(kind) {}
  std::optional<Error> insertTimeRange(TimeRange range, const TrackRef&, MediaTime at) override {
    // insertionError affects audio alone, so the picture track still goes in. A refused insertion
    // leaves no entry in `insertions`.
    if (kind_ == MediaKind::audio && media().insertionError) return media().insertionError;
    media().insertions.push_back({kind_, range, at});
    return std::nullopt;
  }
  MediaKind kind_;
};

class FakeComposition : public Composition {
 public:
  CompositionTrack* addTrack(MediaKind kind) override {
    if (!media().compositionTracksAvailable) return nullptr;
    // Tracks are held by pointer, so the raw pointer returned stays valid as the vector grows,
    // until the composition is destroyed.
    tracks_.push_back(std::make_unique<FakeCompositionTrack>(kind));
    return tracks_.back().get();
  }

 private:
  std::vector<std::unique_ptr<FakeCompositionTrack>> tracks_;
};

class FakeMixParameters : public AudioMixInputParameters {
 public:
  void setVolumeRamp(float startVolume, float endVolume, TimeRange range) override {
    // Ramps from all parameter objects share one list in call order; it does not tell which input
    // a ramp belonged to.
    media().ramps.push_back({startVolume, endVolume, range});
  }
};

class FakeExport : public ExportSession {
 public:
  void setAudioMix(const AudioMix& mix) override {
    media().exportMixInputs = static_cast<int>(mix.inputParameters.size());
  }
  void setOutputPath(const std::string& path) override { media().exportPath = path; }
  void setOutputFileTypeMPEG4() override {}
  void setShouldOptimizeForNetworkUse(bool optimize) override {
    media().exportOptimized = optimize;
  }
  void exportAsynchronously(std::function<void()> completion) override {
    // Until here the status is waiting. It is set before the callback starts, so the callback
    // already sees the outcome.
    status_ = media().exportStatus;
    std::thread(std::move(completion)).join();
  }
  ExportStatus status() override { return status_; }
  std::optional<Error> error() override { return media().exportError; }
  // Exporting writes no file, so there is no identity to give.
  std::optional<FileIdentity> outputIdentity() override { return std::nullopt; }

 private:
  ExportStatus status_ = ExportStatus::waiting;
};

}  // namespace

MediaTime MediaTime::make(std::int64_t value, std::int32_t timescale) { return {value, timescale}; }

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t preferredTimescale) {
  // Rounds to the nearest tick, halves away from zero: 0.25 s at 30 is 7.5 and becomes 8/30.
  return {std::llround(seconds * preferredTimescale), preferredTimescale};
}

double MediaTime::seconds() const {
  // The infinities are answered first to keep their sign; other times that are not numeric become
  // NaN.
  if (kind == Kind::positiveInfinity) return INFINITY;
  if (kind == Kind::negativeInfinity) return -INFINITY;
  if (!isNumeric()) return NAN;
  return static_cast<double>(value) / timescale;
}

// 1/30 + 1/44100 is 1470 + 1 = 1471/44100. The sum is exact and not reduced. `kind` is not looked
// at, so both operands must be numeric with a non-zero timescale.
MediaTime add(MediaTime a, MediaTime b) {
  std::int64_t scale = commonScale(a.timescale, b.timescale);
  return {atScale(a, scale).value + atScale(b, scale).value, static_cast<std::int32_t>(scale)};
}

MediaTime subtract(MediaTime a, MediaTime b) {
  std::int64_t scale = commonScale(a.timescale, b.timescale);
  return {atScale(a, scale).value - atScale(b, scale).value, static_cast<std::int32_t>(scale)};
}

int compare(MediaTime a, MediaTime b) {
  // Cross-multiplying avoids division, and 128 bits hold any 64-bit value times a 32-bit
  // timescale. 1/2 against 15/30 compares 30 with 30, so they are equal. The timescales must be
  // positive for the order to hold.
  __int128 left = static_cast<__int128>(a.value) * b.timescale;
  __int128 right = static_cast<__int128>(b.value) * a.timescale;
  return left < right ? -1 : left > right ? 1 : 0;
}

// On a tie `a` is returned, with its own timescale.
MediaTime minimum(MediaTime a, MediaTime b) { return compare(b, a) < 0 ? b : a; }

std::shared_ptr<ColorSpace> createSRGBColorSpace() { return std::make_shared<FakeColorSpace>(); }

void planUprightThumbnails(const std::vector<std::string>& paths, int, int, int) {
  media().plannedPhotos.push_back(paths);
}

void planExportAudio(const std::shared_ptr<Composition>&, const AudioMix& mix) {
  media().plannedMixInputs.push_back(static_cast<int>(mix.inputParameters.size()));
}

std::shared_ptr<Image> createUprightThumbnail(const std::string& path, int maxPixelSize) {
  // Recorded before the lookup, so requests for photos that cannot be decoded show up too.
  media().thumbnailRequests.push_back(path);
  auto found = media().photos.find(path);
  if (found == media().photos.end()) return nullptr;
  int w = found->second.width, h = found->second.height;
  int longer = std::max(w, h);
  // Shrinks to fit the longer side and never enlarges: 4000x3000 with a limit of 1000 becomes
  // 1000x750, while 800x600 stays as it is.
  if (longer > maxPixelSize) {
    w = static_cast<int>(std::lround(static_cast<double>(w) * maxPixelSize / longer));
    h = static_cast<int>(std::lround(static_cast<double>(h) * maxPixelSize / longer));
  }
  return std::make_shared<FakeImage>(w, h);
}

std::shared_ptr<Font> createFont(const std::string&, double size) {
  return std::make_shared<FakeFont>(size);
}

std::shared_ptr<TextLine> createTextLine(const std::string& utf8, const std::shared_ptr<Font>& font,
                                         Color) {
  // "Café" at size 40 with the default 0.5 is 4 * 40 * 0.5 = 80 units wide, so a test can work out
  // layouts by hand.
  double width = static_cast<double>(scalars(utf8)) * font->size() * media().widthPerCharacterPoint;
  return std::make_shared<FakeLine>(utf8, font->size(), width);
}

// Keeps the first 10 bytes and adds the token's text without measuring anything; the new line
// simply claims the requested width.
std::shared_ptr<TextLine> createEndTruncatedLine(const std::shared_ptr<TextLine>& line,
                                                 double width,
                                                 const std::shared_ptr<TextLine>& token) {
  if (!media().truncationAvailable) return nullptr;
  auto& fakeLine = static_cast<const FakeLine&>(*line);
  auto& fakeToken = static_cast<const FakeLine&>(*token);
  return std::make_shared<FakeLine>(fakeLine.text().substr(0, 10) + fakeToken.text(),
                                    fakeLine.fontSize(), width);
}

std::unique_ptr<DrawingContext> createBitmapContext(std::uint8_t*, int, int, std::size_t,
                                                    const std::shared_ptr<ColorSpace>& space) {
  if (!media().contextsAvailable || !space) return nullptr;
  return std::make_unique<FakeContext>();
}

std::unique_ptr<MovieWriter> createMovieWriter(const std::string& path, Error* error) {
  if (media().creationError) {
    *error = *media().creationError;
    return nullptr;
  }
  // Like the real writer, the file is created at once and never replaces another.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = Error{"The movie file could not be created."};
    return nullptr;
  }
  if (::write(fd, "x", 1) != 1) *error = Error{"The movie file could not be written."};
  // The identity is read from the open descriptor, so it belongs to the file just created whatever
  // happens to the path afterwards.
  struct stat info;
  ::fstat(fd, &info);
  ::close(fd);
  {
    // The soundtrack is announced on a thread of its own while the pictures are written.
    std::lock_guard<std::mutex> hold(writerPathMutex);
    media().writerPath = path;
  }
  return std::make_unique<FakeWriter>(FileIdentity{info.st_dev, info.st_ino});
}

// Opening does not fail for an unknown path; the error comes later, from loadTracks.
std::shared_ptr<Asset> openAsset(const std::string& path) {
  return std::make_shared<FakeAsset>(path);
}

// The descriptor is ignored: the path alone decides what loads.
std::shared_ptr<Asset> openAsset(int /*fd*/, const std::string& path) {
  return std::make_shared<FakeAsset>(path);
}

std::unique_ptr<Composition> createComposition() { return std::make_unique<FakeComposition>(); }

std::shared_ptr<AudioMixInputParameters> createAudioMixInputParameters(CompositionTrack*) {
  return std::make_shared<FakeMixParameters>();
}

std::unique_ptr<ExportSession> createExportSession(const std::shared_ptr<Composition>&,
                                                   const std::string& preset) {
  if (!media().exportAvailable) return nullptr;
  media().exportPreset = preset;
  return std::make_unique<FakeExport>();
}

}  // namespace media
