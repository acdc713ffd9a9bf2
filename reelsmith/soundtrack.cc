/*
 * Loops a piece of music to the length of a silent movie, fades it in and out and exports both as
 * one MPEG-4 file. addSoundtrack loads the first video and first audio track, lays them into a
 * composition and waits for the export. announceSoundtrack builds the audio half alone, through
 * the same layFadedMusic, and hands it over as a plan for that export. awaitCompletion turns the
 * callback-based loads and the export into blocking steps, so each has its result before the next
 * begins. Failures travel up as a Status, except in the announcement, which just stops.
 */
#include "reelsmith/soundtrack.h"

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "reelsmith/completion.h"

namespace reelsmith {
namespace {

using TracksResult = std::pair<std::vector<media::TrackRef>, std::optional<media::Error>>;
using RangeResult = std::pair<std::optional<media::TimeRange>, std::optional<media::Error>>;

// At 600 units a second both fades are whole numbers of units, 300 for 0.5 s and 750 for 1.25 s,
// so neither is rounded.
constexpr std::int32_t fadeTimescale = 600;
constexpr double fadeInSeconds = 0.5;
constexpr double fadeOutSeconds = 1.25;

media::MediaTime fadeIn() { return media::MediaTime::fromSeconds(fadeInSeconds, fadeTimescale); }
media::MediaTime fadeOut() { return media::MediaTime::fromSeconds(fadeOutSeconds, fadeTimescale); }

// The first track of `kind`; a file without one cannot take part in the mix.
Status loadFirstTrack(media::Asset& asset, media::MediaKind kind, media::TrackRef& track) {
  // awaitCompletion hands back a single value, so the callback's two arguments travel as one pair.
  TracksResult result = awaitCompletion<TracksResult>([&asset, kind](auto done) {
    asset.loadTracks(
        kind, [done](std::vector<media::TrackRef> tracks, std::optional<media::Error> error) {
          done(TracksResult{std::move(tracks), std::move(error)});
        });
  });
  // The loader's own error goes first because it says more; an empty list or a null first track
  // without an error becomes the general soundtrack error.
  if (result.second) return *result.second;
  if (result.first.empty() || !result.first.front()) return RenderError::soundtrack();
  track = result.first.front();
  return {};
}

// Writes `range` only on success; after a failure the caller's value is unchanged and must not be
// used.
Status loadTimeRange(media::Track& track, media::TimeRange& range) {
  RangeResult result = awaitCompletion<RangeResult>([&track](auto done) {
    track.loadTimeRange(
        [done](std::optional<media::TimeRange> loaded, std::optional<media::Error> error) {
          done(RangeResult{loaded, std::move(error)});
        });
  });
  if (result.second) return *result.second;
  if (!result.first) return RenderError::soundtrack();
  range = *result.first;
  return {};
}

// NaN fails both comparisons, as an unusable duration should.
bool isUsableVideoDuration(double seconds) { return std::isfinite(seconds) && seconds > 0; }
// The lower bound also limits the looping: with at least 1 s per pass, a 60 s movie needs no more
// than 60 pieces.
bool isUsableMusicDuration(double seconds) {
  return std::isfinite(seconds) && seconds >= shortestSoundtrackSeconds;
}

Status insert(media::CompositionTrack& into, media::TimeRange range, const media::TrackRef& from,
              media::MediaTime at) {
  if (std::optional<media::Error> error = into.insertTimeRange(range, from, at)) return *error;
  return {};
}

Status layMusic(media::CompositionTrack& audio, const media::TrackRef& music,
                media::TimeRange musicRange, media::MediaTime videoDuration) {
  std::vector<MusicPiece> pieces = planMusicPieces(musicRange, videoDuration);
  // An empty plan means a movie duration that is not above zero or a piece of unusable length;
  // going on would export a movie without music.
  if (pieces.empty()) return RenderError::soundtrack();
  // Pieces inserted before a failure stay in the track, so a composition that failed here is not
  // fit for export.
  for (const MusicPiece& piece : pieces) {
    if (Status status = insert(audio, piece.source, music, piece.at); !status.ok()) return status;
  }
  return {};
}

// Both ramps are timed on the movie, not on the music, so the seams between loops are not faded.
// For a 10 s movie at volume 0.8 the level rises from 0 to 0.8 over the first 0.5 s and falls back
// to 0 from 8.75 s to 10 s.
std::shared_ptr<media::AudioMixInputParameters> fadedVolume(media::CompositionTrack* audio,
                                                            float volume,
                                                            media::MediaTime videoDuration) {
  std::shared_ptr<media::AudioMixInputParameters> parameters =
      media::createAudioMixInputParameters(audio);
  if (!parameters) return nullptr;
  parameters->setVolumeRamp(0, volume, {media::MediaTime::zero(), fadeIn()});
  parameters->setVolumeRamp(volume, 0, {media::subtract(videoDuration, fadeOut()), fadeOut()});
  return parameters;
}

// The music laid under the pictures and faded around `volume`: the mix the export is given.
Status layFadedMusic(media::CompositionTrack& audio, const media::TrackRef& music,
                     media::TimeRange musicRange, media::MediaTime videoDuration, float volume,
                     media::AudioMix& mix) {
  if (Status status = layMusic(audio, music, musicRange, videoDuration); !status.ok())
    return status;
  std::shared_ptr<media::AudioMixInputParameters> parameters =
      fadedVolume(&audio, volume, videoDuration);
  if (!parameters) return RenderError::soundtrack();
  mix = media::AudioMix{{parameters}};
  return {};
}

// Starts the export, which creates the output, and registers that file in one step that a
// stopping signal waits for.
Status startExport(media::ExportSession& session, CreatedMovie& output,
                   std::function<void()> done) {
  CreationScope scope;
  session.exportAsynchronously(std::move(done));
  // Without an identity there is no file to register; that is no failure here, and exportMovie
  // judges the export by its final status.
  if (std::optional<media::FileIdentity> identity = session.outputIdentity())
    return output.created(*identity);
  return {};
}

Status exportMovie(const std::shared_ptr<media::Composition>& composition,
                   const media::AudioMix& mix, CreatedMovie& output) {
  std::unique_ptr<media::ExportSession> session =
      media::createExportSession(composition, "1920x1080");
  if (!session) return RenderError::soundtrack();
  session->setAudioMix(mix);
  session->setOutputPath(output.path());
  session->setOutputFileTypeMPEG4();
  session->setShouldOptimizeForNetworkUse(true);
  Status started;
  // The wait lasts until the export reports its end, even if registering the file failed, so the
  // session outlives its work and `started` is set before it is read.
  awaitCompletion<bool>(
      [&](auto done) { started = startExport(*session, output, [done] { done(true); }); });
  // A failed registration outranks the export's result: even a completed export is then reported
  // as failed.
  if (!started.ok()) return started;
  if (session->status() == media::ExportStatus::completed) return {};
  if (std::optional<media::Error> error = session->error()) return *error;
  return RenderError::soundtrack();
}

}  // namespace

// Each piece starts again at music.start and lasts for the whole music or for what is left of the
// movie, whichever is shorter. Music of 4 s under a 10 s movie gives 4 s at 0, 4 s at 4 and 2 s at
// 8.
std::vector<MusicPiece> planMusicPieces(media::TimeRange music, media::MediaTime videoDuration) {
  std::vector<MusicPiece> pieces;
  media::MediaTime cursor = media::MediaTime::zero();
  while (media::compare(cursor, videoDuration) < 0) {
    media::MediaTime piece = media::minimum(media::subtract(videoDuration, cursor), music.duration);
    // A piece that does not move the cursor would loop for ever.
    if (!piece.isNumeric() || media::compare(piece, media::MediaTime::zero()) <= 0) return {};
    pieces.push_back({{music.start, piece}, cursor});
    cursor = media::add(cursor, piece);
  }
  return pieces;
}

void announceSoundtrack(const std::string& soundtrack, float volume,
                        media::MediaTime videoDuration) {
  std::shared_ptr<media::Asset> musicAsset = media::openAsset(soundtrack);
  std::shared_ptr<media::Composition> composition = media::createComposition();
  if (!musicAsset || !composition) return;
  media::TrackRef musicSource;
  if (!loadFirstTrack(*musicAsset, media::MediaKind::audio, musicSource).ok()) return;
  media::CompositionTrack* audioTrack = composition->addTrack(media::MediaKind::audio);
  media::TimeRange musicRange;
  media::AudioMix mix;
  // The order matters: the track is tested before it is dereferenced, and the range is loaded
  // before its duration is judged.
  if (!audioTrack || !loadTimeRange(*musicSource, musicRange).ok() ||
      !isUsableMusicDuration(musicRange.duration.seconds()) ||
      !layFadedMusic(*audioTrack, musicSource, musicRange, videoDuration, volume, mix).ok())
    return;
  media::planExportAudio(composition, mix);
}

SoundtrackAnnouncement::SoundtrackAnnouncement(std::string soundtrack, float volume,
                                               media::MediaTime videoDuration) {
  try {
    // The thread owns its copy of the path and captures nothing of this object, so the caller's
    // string may go away while it runs.
    thread_ = std::thread([soundtrack = std::move(soundtrack), volume, videoDuration] {
      announceSoundtrack(soundtrack, volume, videoDuration);
    });
  } catch (const std::system_error&) {
    // Without a thread there is no announcement: the export mixes as it always could.
  }
}

SoundtrackAnnouncement::~SoundtrackAnnouncement() {
  // The thread is not joinable when starting it failed; destroying one that still is would
  // terminate the process.
  if (thread_.joinable()) thread_.join();
}

Status addSoundtrack(const std::string& soundtrack, float volume, const CreatedMovie& movie,
                     CreatedMovie& output) {
  std::shared_ptr<media::Asset> movieAsset = media::openAsset(movie.descriptor(), movie.path());
  std::shared_ptr<media::Asset> musicAsset = media::openAsset(soundtrack);
  std::shared_ptr<media::Composition> composition = media::createComposition();
  if (!movieAsset || !musicAsset || !composition) return RenderError::soundtrack();

  media::TrackRef videoSource, musicSource;
  if (Status status = loadFirstTrack(*movieAsset, media::MediaKind::video, videoSource);
      !status.ok())
    return status;
  if (Status status = loadFirstTrack(*musicAsset, media::MediaKind::audio, musicSource);
      !status.ok())
    return status;

  media::CompositionTrack* videoTrack = composition->addTrack(media::MediaKind::video);
  media::CompositionTrack* audioTrack = composition->addTrack(media::MediaKind::audio);
  if (!videoTrack || !audioTrack) return RenderError::soundtrack();

  media::TimeRange videoRange, musicRange;
  if (Status status = loadTimeRange(*videoSource, videoRange); !status.ok()) return status;
  if (Status status = loadTimeRange(*musicSource, musicRange); !status.ok()) return status;
  if (!isUsableVideoDuration(videoRange.duration.seconds()) ||
      !isUsableMusicDuration(musicRange.duration.seconds()))
    return RenderError::soundtrack();

  // The whole video range is moved to time zero, wherever it began in its source, so the music and
  // fades below need only its duration.
  if (Status status = insert(*videoTrack, videoRange, videoSource, media::MediaTime::zero());
      !status.ok())
    return status;
  media::AudioMix mix;
  if (Status status =
          layFadedMusic(*audioTrack, musicSource, musicRange, videoRange.duration, volume, mix);
      !status.ok())
    return status;
  // `output` is first used here, so a failure in an earlier step leaves it with nothing registered
  // by this call.
  return exportMovie(composition, mix, output);
}

}  // namespace reelsmith
