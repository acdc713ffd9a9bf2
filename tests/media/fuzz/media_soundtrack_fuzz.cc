// Any bytes as a soundtrack file: loading its audio tracks and their time ranges calls
// back exactly once each, in time, with either a result or an error, and every duration is
// a numeric, non-negative time starting at zero. Music long enough for a soundtrack is laid
// end to end under a movie: the pieces cover the movie exactly, without gaps or overlaps.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "outcome_counters.h"
#include "reelsmith/media.h"
#include "reelsmith/soundtrack.h"
#include "scratch_file.h"

namespace {

// Below libFuzzer's own -timeout, so a completion that never comes is named as such.
constexpr auto kCompletionWait = std::chrono::seconds(8);

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "media_soundtrack_fuzz: %s\n", what);
  std::abort();
}

// One completion's result. Shared with the callback, which may in a fault come late.
template <typename Result>
class Completion {
 public:
  void deliver(Result result, std::optional<media::Error> error) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (called_) fault("a completion was called twice");
    called_ = true;
    result_ = std::move(result);
    error_ = std::move(error);
    done_.notify_all();
  }

  void wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!done_.wait_for(hold, kCompletionWait, [this] { return called_; }))
      fault("a completion did not come");
  }

  const Result& result() const { return result_; }
  const std::optional<media::Error>& error() const { return error_; }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool called_ = false;
  Result result_{};
  std::optional<media::Error> error_;
};

using TracksCompletion = Completion<std::vector<media::TrackRef>>;
using RangeCompletion = Completion<std::optional<media::TimeRange>>;

void checkError(const std::optional<media::Error>& error) {
  if (error && error->description.empty()) fault("an error without a description");
}

std::optional<std::vector<media::TrackRef>> loadAudioTracks(media::Asset& asset) {
  auto completion = std::make_shared<TracksCompletion>();
  asset.loadTracks(media::MediaKind::audio, [completion](std::vector<media::TrackRef> tracks,
                                                         std::optional<media::Error> error) {
    completion->deliver(std::move(tracks), std::move(error));
  });
  completion->wait();
  checkError(completion->error());
  if (completion->error() && !completion->result().empty()) fault("tracks with an error");
  for (const media::TrackRef& track : completion->result()) {
    if (!track || track->kind() != media::MediaKind::audio) fault("not an audio track");
  }
  if (completion->error()) return std::nullopt;
  return completion->result();
}

// The demuxer that would claim the bytes, judged from their start as libavformat does.
std::string_view demuxerOf(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kProbeBytes = 4096;
  std::size_t probed = size < kProbeBytes ? size : kProbeBytes;
  std::vector<unsigned char> padded(data, data + probed);
  padded.resize(probed + AVPROBE_PADDING_SIZE, 0);
  AVProbeData probe{};
  probe.filename = "";
  probe.buf = padded.data();
  probe.buf_size = static_cast<int>(probed);
  const AVInputFormat* format = av_probe_input_format(&probe, 1);
  return format ? format->name : "";
}

// An odd length, so that most pieces end in a cut at a time scale of their own.
const media::MediaTime kMovieDuration = media::MediaTime::make(3337, 600);

void checkMusicPieces(const media::TimeRange& music) {
  if (music.duration.seconds() < reelsmith::shortestSoundtrackSeconds) return;
  std::vector<reelsmith::MusicPiece> pieces = reelsmith::planMusicPieces(music, kMovieDuration);
  if (pieces.empty()) fault("no music under the movie");
  media::MediaTime cursor = media::MediaTime::zero();
  for (const reelsmith::MusicPiece& piece : pieces) {
    if (media::compare(piece.at, cursor) != 0) fault("a gap or an overlap in the music");
    if (media::compare(piece.source.start, music.start) != 0 ||
        media::compare(piece.source.duration, music.duration) > 0 ||
        media::compare(piece.source.duration, media::MediaTime::zero()) <= 0)
      fault("a piece outside the music");
    cursor = media::add(cursor, piece.source.duration);
  }
  if (media::compare(cursor, kMovieDuration) != 0) fault("music not ending with the movie");
}

// True when the range loaded; an error is a fine answer too.
bool checkTimeRange(media::Track& track) {
  auto completion = std::make_shared<RangeCompletion>();
  track.loadTimeRange(
      [completion](std::optional<media::TimeRange> range, std::optional<media::Error> error) {
        completion->deliver(std::move(range), std::move(error));
      });
  completion->wait();
  checkError(completion->error());
  const std::optional<media::TimeRange>& range = completion->result();
  if (range.has_value() == completion->error().has_value())
    fault("not one of a range and an error");
  if (!range) return false;
  if (!range->start.isNumeric() || range->start.seconds() != 0)
    fault("a range not starting at zero");
  if (!range->duration.isNumeric()) fault("a duration that is not numeric");
  if (!(range->duration.seconds() >= 0)) fault("a negative duration");
  checkMusicPieces(*range);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = mediafuzz::writeScratchFile(data, size);
  std::shared_ptr<media::Asset> asset = media::openAsset(path);
  if (!asset) fault("no asset");
  std::optional<std::vector<media::TrackRef>> tracks = loadAudioTracks(*asset);
  mediafuzz::Outcome outcome = !tracks           ? mediafuzz::Outcome::refused
                               : tracks->empty() ? mediafuzz::Outcome::loadedEmpty
                                                 : mediafuzz::Outcome::loaded;
  if (tracks) {
    for (const media::TrackRef& track : *tracks) {
      if (!checkTimeRange(*track)) outcome = mediafuzz::Outcome::failedLater;
    }
  }
  mediafuzz::noteOutcome(demuxerOf(data, size), outcome);
  return 0;
}
