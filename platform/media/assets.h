// Tracks of media files: which file and which stream, opened again by whoever reads them,
// by the file's path or, for a movie the caller created, through its descriptor.
#pragma once

#include <memory>
#include <string>

#include "platform/media/media_input.h"
#include "platform/support/unique_fd.h"
#include "reelsmith/media.h"

struct AVStream;

namespace media {

struct TrackSource {
  std::string path;
  int streamIndex = -1;
  MediaKind kind = MediaKind::video;
  // Set for a file read only through this descriptor; `path` then only names it.
  std::shared_ptr<const support::UniqueFd> file = nullptr;
};

// The source's file, opened the way the source says.
Expected<MediaInput> openSource(const TrackSource& source);

// Fails when the source is read through a descriptor and its path no longer names that
// very file: it was moved or replaced, and the movie made of it would not be the one named.
Status requireStillNamed(const TrackSource& source);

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
