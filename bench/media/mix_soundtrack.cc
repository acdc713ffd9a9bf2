// media_mix_soundtrack MOVIE MUSIC OUTPUT VOLUME: loops MUSIC under MOVIE with a 0.5 s fade
// in and a 1.25 s fade out and exports OUTPUT, the way the movie maker does. A driver for
// benchmarks of the component on its own.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "reelsmith/media.h"

namespace {

using media::MediaTime;

// Turns a callback interface into a blocking call: `start` receives a callback, and its arguments
// come back as a tuple. The callback must run exactly once, because without it the wait never ends
// and a second set_value throws. It may run before `start` returns, as the promise keeps the value
// until it is asked for.
template <typename... Args, typename Start>
std::tuple<Args...> await(Start start) {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto promise = std::make_shared<std::promise<std::tuple<Args...>>>();
  start(std::function<void(Args...)>(
      [promise](Args... args) { promise->set_value(std::make_tuple(std::move(args)...)); }));
  return promise->get_future().get();
}

// Null when the file has no track of this kind; a loading error is also printed.
media::TrackRef firstTrack(const std::string& path, media::MediaKind kind) {
  auto asset = media::openAsset(path);
  // Capturing by reference is enough here, since `asset` and `kind` stay in scope while await
  // blocks.
  auto [tracks, error] = await<std::vector<media::TrackRef>, std::optional<media::Error>>(
      [&](auto done) { asset->loadTracks(kind, done); });
  if (error) (void)std::fprintf(stderr, "%s\n", error->description.c_str());
  return tracks.empty() ? nullptr : tracks[0];
}

// Empty when the range could not be loaded, so callers check it before use.
std::optional<media::TimeRange> rangeOf(const media::TrackRef& track) {
  auto [range, error] = await<std::optional<media::TimeRange>, std::optional<media::Error>>(
      [&](auto done) { track->loadTimeRange(done); });
  if (error) (void)std::fprintf(stderr, "%s\n", error->description.c_str());
  return range;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kArguments = 5;
  if (argc != kArguments) {
    (void)std::fprintf(stderr, "usage: media_mix_soundtrack MOVIE MUSIC OUTPUT VOLUME\n");
    return 2;
  }
  auto video = firstTrack(argv[1], media::MediaKind::video);
  auto music = firstTrack(argv[2], media::MediaKind::audio);
  if (!video || !music) return 1;
  auto videoRange = rangeOf(video), musicRange = rangeOf(music);
  if (!videoRange || !musicRange) return 1;
  std::shared_ptr<media::Composition> composition = media::createComposition();
  auto* videoTrack = composition->addTrack(media::MediaKind::video);
  auto* audioTrack = composition->addTrack(media::MediaKind::audio);
  // Only the picture of MOVIE enters the composition; the audio track is filled from MUSIC alone.
  videoTrack->insertTimeRange(*videoRange, video, MediaTime::zero());
  // Lays copies of the music end to end until the video is covered, cutting the last one to fit. A
  // 10 s video over 4 s of music gets pieces of 4, 4 and 2 s, at 0, 4 and 8 s.
  for (MediaTime at = MediaTime::zero(); media::compare(at, videoRange->duration) < 0;) {
    MediaTime piece =
        media::minimum(media::subtract(videoRange->duration, at), musicRange->duration);
    // Each piece starts again from the beginning of the music's own range, which need not be at
    // zero.
    audioTrack->insertTimeRange({musicRange->start, piece}, music, at);
    at = media::add(at, piece);
  }
  float volume = std::strtof(argv[4], nullptr);
  auto parameters = media::createAudioMixInputParameters(audioTrack);
  // The movie maker's fades, on its 600 ticks a second.
  constexpr std::int32_t kTimescale = 600;
  constexpr double kFadeInSeconds = 0.5, kFadeOutSeconds = 1.25;
  // Both fades are whole numbers of ticks, 300 for 0.5 s and 750 for 1.25 s, so nothing is lost to
  // rounding.
  MediaTime fadeIn = MediaTime::fromSeconds(kFadeInSeconds, kTimescale);
  MediaTime fadeOut = MediaTime::fromSeconds(kFadeOutSeconds, kTimescale);
  parameters->setVolumeRamp(0, volume, {MediaTime::zero(), fadeIn});
  // The fade out is placed back from the end of the video, not of the music: for a 10 s video it
  // runs from 8.75 s to 10 s.
  parameters->setVolumeRamp(volume, 0, {media::subtract(videoRange->duration, fadeOut), fadeOut});
  auto session = media::createExportSession(composition, "1920x1080");
  session->setAudioMix({{parameters}});
  session->setOutputPath(argv[3]);
  session->setOutputFileTypeMPEG4();
  session->setShouldOptimizeForNetworkUse(true);
  // The completion callback carries no result; it only ends the wait, and the outcome is then read
  // from the session.
  auto promise = std::make_shared<std::promise<void>>();
  session->exportAsynchronously([promise] { promise->set_value(); });
  promise->get_future().get();
  if (session->status() != media::ExportStatus::completed) {
    (void)std::fprintf(stderr, "%s\n",
                       session->error() ? session->error()->description.c_str() : "failed");
    return 1;
  }
  return 0;
}
