#include "reelsmith/render.h"

#include "reelsmith/created_movie.h"
#include "reelsmith/file_path.h"
#include "reelsmith/movie.h"
#include "reelsmith/photo_track.h"
#include "reelsmith/soundtrack.h"

namespace reelsmith {
namespace {

// How long the pictures will run: every segment of the plan, at whole frames.
media::MediaTime plannedDuration(const MovieRequest& request) {
  std::int64_t frames = 0;
  for (const Segment& segment : framePlan(request)) frames += segment.seconds * fps;
  return media::MediaTime::make(frames, fps);
}

// The pictures into the silent movie, then the music under them into the output.
Status renderAndMix(const MovieRequest& request, CreatedMovie& silentMovie, CreatedMovie& output) {
  Status photos;
  {
    SoundtrackAnnouncement announcement(*request.soundtrack, static_cast<float>(request.volume),
                                        plannedDuration(request));
    photos = renderPhotos(request, silentMovie);
  }
  if (!photos.ok()) return photos;
  if (Status status =
          requireFreeSpace(output.path(), request.reserveBytes, finalMovieEstimate(request));
      !status.ok())
    return status;
  return addSoundtrack(*request.soundtrack, static_cast<float>(request.volume), silentMovie,
                       output);
}

// The run's own failure comes first; a removal reports only where it had to leave a file.
Status firstFailure(const Status& run, const Status& removal) { return run.ok() ? removal : run; }

// Every unkept movie goes: a failed run leaves nothing under the output name, and the
// silent movie is removed whatever the outcome.
Status renderWithSoundtrack(const MovieRequest& request, CreatedMovie& output) {
  std::string folder = containingFolder(output.path());
  if (Status swept = removeStaleSilentMovies(folder); !swept.ok()) return swept;
  CreatedMovie silentMovie(pathInFolder(folder, silentMovieName()));
  Status status = renderAndMix(request, silentMovie, output);
  return firstFailure(status, silentMovie.removeIfOurs());
}

}  // namespace

std::uint64_t finalMovieEstimate(const MovieRequest& request) {
  return static_cast<std::uint64_t>(request.secondsPerPhoto) * request.paths.size() *
             finalMovieBytesPerPhotoSecond +
         finalMovieMarginBytes;
}

Status render(const MovieRequest& request) {
  if (Status status = validateMovieRequest(request); !status.ok()) return status;
  // What a killed run left unfinished under this name would make the run fail for ever.
  if (Status status = removeAbandonedMovie(request.output); !status.ok()) return status;
  CreatedMovie output(request.output);
  Status status =
      request.soundtrack ? renderWithSoundtrack(request, output) : renderPhotos(request, output);
  if (status.ok()) status = output.keep();
  return firstFailure(status, output.removeIfOurs());
}

}  // namespace reelsmith
