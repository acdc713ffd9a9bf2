// Tracks of media files: which file and which stream, opened again by whoever reads them.
#pragma once

#include <string>

#include "reelsmith/media.h"

struct AVStream;

namespace media {

struct TrackSource {
  std::string path;
  int streamIndex = -1;
  MediaKind kind = MediaKind::video;
};

class FileTrack : public Track {
 public:
  explicit FileTrack(TrackSource source) : source_(std::move(source)) {}
  MediaKind kind() const override { return source_.kind; }
  void loadTimeRange(
      std::function<void(std::optional<TimeRange>, std::optional<Error>)> done) override;
  const TrackSource& source() const { return source_; }

 private:
  TrackSource source_;
};

// True for a stream that the movie maker may treat as a track of `kind`; cover art in
// audio files is a picture, not a video track.
bool isTrackOf(const AVStream* stream, MediaKind kind);

}  // namespace media
