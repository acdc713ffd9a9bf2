// Mixing a soundtrack under a finished silent movie: the music looped to the length of the
// pictures, faded in and out around the requested volume, exported as a new movie.
#pragma once

#include <string>
#include <vector>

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

Status addSoundtrack(const std::string& soundtrack, float volume, const std::string& movie,
                     const std::string& output);

}  // namespace reelsmith
