// Mixing a soundtrack under a finished silent movie: the music looped to the length of the
// pictures, faded in and out around the requested volume, exported as a new movie.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "reelsmith/created_movie.h"
#include "reelsmith/media.h"
#include "reelsmith/render_error.h"

namespace reelsmith {

inline constexpr double shortestSoundtrackSeconds = 1.0;

struct MusicPiece {
  media::TimeRange source;  // taken from the music's audio track
  media::MediaTime at;      // placed on the movie's timeline
};

// Pieces of `music` laid end to end from time zero until `videoDuration`, the last cut.
std::vector<MusicPiece> planMusicPieces(media::TimeRange music, media::MediaTime videoDuration);

// Tells the media component which mix the export will be asked for once the pictures,
// `videoDuration` long, are rendered, so that it can start on the music meanwhile.
// Nothing here changes the run: every failure is ignored, and the export does the work
// itself whenever the plan does not hold.
void announceSoundtrack(const std::string& soundtrack, float volume,
                        media::MediaTime videoDuration);

// announceSoundtrack on a thread of its own, for as long as the object lives: measuring
// the music takes a decode of all of it, which the pictures need not wait for.
class SoundtrackAnnouncement {
 public:
  SoundtrackAnnouncement(std::string soundtrack, float volume, media::MediaTime videoDuration);
  ~SoundtrackAnnouncement();  // waits for the announcement to end
  SoundtrackAnnouncement(const SoundtrackAnnouncement&) = delete;
  SoundtrackAnnouncement& operator=(const SoundtrackAnnouncement&) = delete;

 private:
  std::thread thread_;
};

// Mixes the soundtrack under `movie` into `output`, registered as created as soon as the
// export made the file; keeping or removing it is the caller's. The movie is read through
// the descriptor the run holds, never by opening its name again.
Status addSoundtrack(const std::string& soundtrack, float volume, const CreatedMovie& movie,
                     CreatedMovie& output);

}  // namespace reelsmith
