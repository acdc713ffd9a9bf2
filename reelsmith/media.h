// The movie maker's only view of media work: photo decoding, pixel buffers, drawing and
// one-line text, the H.264 movie writer, media assets and tracks, compositions, audio mixes
// and the export. The Linux component lives in platform/media.
//
// Failures of the component are `media::Error` values whose description is a clear English
// sentence that the movie maker passes through to the user unchanged.
// Completion callbacks are called exactly once, on a thread of the component's choosing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace media {

struct Error {
  std::string description;
};

// A file-system object: its device and inode numbers. Two objects are the same exactly
// when both are equal.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// ---- Media time: exact rational seconds ----------------------------------------------

struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 1;  // > 0 for a valid time
  enum class Kind { numeric, invalid, positiveInfinity, negativeInfinity } kind = Kind::numeric;

  static MediaTime zero() { return {0, 1}; }
  static MediaTime make(std::int64_t value, std::int32_t timescale);
  // Rounded to the nearest value at the preferred time scale (0.5 s at 600 is 300/600).
  static MediaTime fromSeconds(double seconds, std::int32_t preferredTimescale);

  bool isNumeric() const { return kind == Kind::numeric && timescale > 0; }
  double seconds() const;  // NaN when invalid, +-infinity for the infinities
};

// Exact, overflow-safe arithmetic; the result's time scale is chosen by the component
// (the least common multiple when it fits, else a rounded common scale).
MediaTime add(MediaTime a, MediaTime b);
MediaTime subtract(MediaTime a, MediaTime b);
int compare(MediaTime a, MediaTime b);  // -1, 0, 1
MediaTime minimum(MediaTime a, MediaTime b);

struct TimeRange {
  MediaTime start;
  MediaTime duration;
};

// ---- Colour ------------------------------------------------------------------------

// Opaque colour space handle; the frames of a movie are sRGB.
class ColorSpace {
 public:
  virtual ~ColorSpace() = default;
};
std::shared_ptr<ColorSpace> createSRGBColorSpace();

// ---- Photos ------------------------------------------------------------------------

// A decoded picture, upright, ready to draw.
class Image {
 public:
  virtual ~Image() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
};

// Decodes the photo at `path` from its full image (never an embedded preview), applies its
// orientation so the picture is upright, and bounds it to `maxPixelSize` on its longer
// side. Null when the file cannot be opened or decoded (missing, a folder, not an image,
// corrupt, unsupported).
std::shared_ptr<Image> createUprightThumbnail(const std::string& path, int maxPixelSize);

// Says which photos createUprightThumbnail will be asked for next, in that order, each at
// `maxPixelSize` and drawn at fitAndCentre in a frame of `frameWidth` x `frameHeight`.
// The component may decode them ahead, already resampled to that place; each call still
// returns what it would have returned without the plan, when it is made. A new plan
// replaces the one before.
void planUprightThumbnails(const std::vector<std::string>& paths, int maxPixelSize, int frameWidth,
                           int frameHeight);

// ---- Pixel buffers -----------------------------------------------------------------

// A 'BGRA' frame: 4 bytes per pixel in the order blue, green, red, alpha, premultiplied,
// top row first, rows bytesPerRow apart.
class PixelBuffer {
 public:
  virtual ~PixelBuffer() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Locking for writing marks the picture as changed; the writer relies on that to know
  // when the same buffer is appended again unchanged.
  virtual bool lock(bool readOnly) = 0;
  virtual void unlock() = 0;
  virtual std::uint8_t* baseAddress() = 0;  // valid while locked
  virtual std::size_t bytesPerRow() const = 0;
};

class PixelBufferPool {
 public:
  virtual ~PixelBufferPool() = default;
  // A new buffer, or null when none can be had.
  virtual std::shared_ptr<PixelBuffer> createPixelBuffer() = 0;
};

// ---- Drawing -----------------------------------------------------------------------

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// Where the movie maker draws a photo of `imageWidth` x `imageHeight` in a frame: as large
// as fits, its aspect ratio kept (enlarged when small), centred. The component resamples
// planned photos ahead to this very rectangle, so that drawing them there is a copy.
inline Rect fitAndCentre(int imageWidth, int imageHeight, int frameWidth, int frameHeight) {
  double scale = std::min(static_cast<double>(frameWidth) / imageWidth,
                          static_cast<double>(frameHeight) / imageHeight);
  double w = imageWidth * scale, h = imageHeight * scale;
  return {(frameWidth - w) * 0.5, (frameHeight - h) * 0.5, w, h};
}

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;
};

class Font {
 public:
  virtual ~Font() = default;
  virtual double size() const = 0;
};
// The named font at the size in points; a similar font when that one is missing.
std::shared_ptr<Font> createFont(const std::string& name, double size);

// One line of text laid out with exactly a font and a foreground colour.
class TextLine {
 public:
  virtual ~TextLine() = default;
  // Bounds of the ink, origin at the line's baseline origin, y upwards.
  virtual Rect opticalBounds() const = 0;
};
std::shared_ptr<TextLine> createTextLine(const std::string& utf8, const std::shared_ptr<Font>& font,
                                         Color color);
// The line cut at its end so that it fits `width`, with `token` at the end; null when the
// component cannot make one.
std::shared_ptr<TextLine> createEndTruncatedLine(const std::shared_ptr<TextLine>& line,
                                                 double width,
                                                 const std::shared_ptr<TextLine>& token);

// Draws into a locked buffer. Origin at the bottom-left corner, x right, y up, one unit
// per pixel.
class DrawingContext {
 public:
  virtual ~DrawingContext() = default;
  virtual void setFillColor(Color color) = 0;
  virtual void fillRect(Rect rect) = 0;
  virtual void setHighInterpolationQuality() = 0;
  virtual void drawImage(const Image& image, Rect rect) = 0;  // scaled into rect, not tiled
  virtual void setTextPosition(double x, double y) = 0;
  virtual void drawLine(const TextLine& line) = 0;  // baseline origin at the text position
};
// A context on the buffer's memory (8 bits per component, premultiplied alpha, the
// buffer's bytes per row); null when none can be made.
std::unique_ptr<DrawingContext> createBitmapContext(std::uint8_t* base, int width, int height,
                                                    std::size_t bytesPerRow,
                                                    const std::shared_ptr<ColorSpace>& space);

// ---- Movie writer ------------------------------------------------------------------

enum class WriterStatus : int {
  unknown = 0,
  writing = 1,
  completed = 2,
  failed = 3,
  cancelled = 4
};

// The four-character code 'BGRA', the one pixel format of the buffers.
inline constexpr std::uint32_t pixelFormatBGRA = 0x42475241;
// Bits per second of the video when the settings name no other rate.
inline constexpr std::int32_t defaultAverageBitRate = 8000000;

struct VideoSettings {
  int width = 1920;
  int height = 1080;
  std::int32_t averageBitRate = defaultAverageBitRate;
  std::int32_t expectedSourceFrameRate = 30;
};

struct SourcePixelAttributes {
  std::uint32_t pixelFormat = pixelFormatBGRA;
  int width = 1920;
  int height = 1080;
};

// Writes one H.264 video track into an MPEG-4 file (index at the front). The encoder runs
// on its own thread behind a bounded queue: isReadyForMoreMediaData turns false while the
// queue is full.
class MovieWriter {
 public:
  virtual ~MovieWriter() = default;
  virtual bool canAddVideoInput(const VideoSettings& settings,
                                const SourcePixelAttributes& attributes) = 0;
  virtual void addVideoInput(const VideoSettings& settings,
                             const SourcePixelAttributes& attributes) = 0;
  virtual bool startWriting() = 0;
  virtual void startSession(MediaTime at) = 0;
  virtual std::shared_ptr<PixelBufferPool> pixelBufferPool() = 0;  // null before startWriting
  virtual bool isReadyForMoreMediaData() = 0;
  virtual WriterStatus status() = 0;
  virtual std::optional<Error> error() = 0;  // set after a failure
  // The writer keeps a reference to the buffer; the caller must not change the buffer
  // while it may still be encoded, except by appending it again.
  virtual bool append(const std::shared_ptr<PixelBuffer>& buffer, MediaTime presentationTime) = 0;
  virtual void endSession(MediaTime at) = 0;
  virtual void markAsFinished() = 0;
  virtual void finishWriting(std::function<void()> completion) = 0;
  // The file the writer created for the movie. It is written only through the writer's own
  // descriptor; finishing fails when the path no longer names that file.
  virtual FileIdentity fileIdentity() = 0;
};

// The writer for an MPEG-4 file at `path`, which it creates at once, exclusively and
// without following a link; an error when it cannot be created (for example the folder
// does not exist or the file is already there). A writer that does not complete leaves
// its unfinished file where it is.
std::unique_ptr<MovieWriter> createMovieWriter(const std::string& path, Error* error);

// ---- Assets, tracks, compositions, export ------------------------------------------

enum class MediaKind { video, audio };

class Track {
 public:
  virtual ~Track() = default;
  virtual MediaKind kind() const = 0;
  virtual void loadTimeRange(
      std::function<void(std::optional<TimeRange>, std::optional<Error>)> done) = 0;
};
using TrackRef = std::shared_ptr<Track>;

// A movie or audio file opened lazily: nothing is read until tracks are loaded.
class Asset {
 public:
  virtual ~Asset() = default;
  virtual void loadTracks(
      MediaKind kind, std::function<void(std::vector<TrackRef>, std::optional<Error>)> done) = 0;
};
std::shared_ptr<Asset> openAsset(const std::string& path);
// A movie that the caller created and holds open as `fd`: read only through a duplicate of
// that descriptor, never by opening `path` again. Loading its tracks, and an export that
// read them, fail when `path` no longer names that very file (moved or replaced), or
// when `fd` is not open.
std::shared_ptr<Asset> openAsset(int fd, const std::string& path);

class CompositionTrack {
 public:
  virtual ~CompositionTrack() = default;
  // Places `range` of `source` at `at` on this track's timeline.
  virtual std::optional<Error> insertTimeRange(TimeRange range, const TrackRef& source,
                                               MediaTime at) = 0;
};

class Composition {
 public:
  virtual ~Composition() = default;
  // A new empty track (preferred identifier 0: the component assigns one); null on refusal.
  virtual CompositionTrack* addTrack(MediaKind kind) = 0;
};
std::unique_ptr<Composition> createComposition();

// Volume envelope of one composition track: linear ramps, the level held between them.
class AudioMixInputParameters {
 public:
  virtual ~AudioMixInputParameters() = default;
  virtual void setVolumeRamp(float startVolume, float endVolume, TimeRange range) = 0;
};
std::shared_ptr<AudioMixInputParameters> createAudioMixInputParameters(CompositionTrack* track);

struct AudioMix {
  std::vector<std::shared_ptr<AudioMixInputParameters>> inputParameters;
};

enum class ExportStatus : int {
  unknown = 0,
  waiting = 1,
  exporting = 2,
  completed = 3,
  failed = 4,
  cancelled = 5
};

// Exports a composition as an MPEG-4 file: the video copied as it is, the audio mixed
// and encoded as one compressed track.
class ExportSession {
 public:
  virtual ~ExportSession() = default;
  virtual void setAudioMix(const AudioMix& mix) = 0;
  virtual void setOutputPath(const std::string& path) = 0;
  virtual void setOutputFileTypeMPEG4() = 0;
  virtual void setShouldOptimizeForNetworkUse(bool optimize) = 0;
  // Creates the output file before it returns (exclusively, without following a link),
  // then exports on a thread of its own and calls `completion`. A failed export removes
  // the file it created; the path no longer naming that file is a failure.
  virtual void exportAsynchronously(std::function<void()> completion) = 0;
  virtual ExportStatus status() = 0;
  virtual std::optional<Error> error() = 0;
  // The output file once exportAsynchronously has created it.
  virtual std::optional<FileIdentity> outputIdentity() = 0;
};
// Null when the preset cannot be used for the composition. The one preset is "1920x1080".
std::unique_ptr<ExportSession> createExportSession(const std::shared_ptr<Composition>& composition,
                                                   const std::string& preset);

// Says which audio the next export will mix: the audio tracks of `composition` under
// `mix`. The component may start on it while the caller does other work; an export uses
// that work only where its own audio is the same and its sources unchanged, and does it
// itself otherwise. A new plan replaces the one before.
void planExportAudio(const std::shared_ptr<Composition>& composition, const AudioMix& mix);

}  // namespace media
