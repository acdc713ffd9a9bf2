// One movie request from start to end: validity, the photo track, and on the soundtrack
// road the silent movie, the final free-space test, the mix and the silent movie's removal.
#pragma once

#include <cstdint>
#include <string>

#include "reelsmith/request.h"
#include "reelsmith/silent_movie.h"

namespace reelsmith {

// The final-movie estimate: 2 MB per photo second plus a margin for the title card, the
// soundtrack and the index.
inline constexpr std::uint64_t finalMovieBytesPerPhotoSecond = 2000000;
inline constexpr std::uint64_t finalMovieMarginBytes = 20777216;

Status render(const MovieRequest& request);

// Bytes the final movie with music may take: 2 MB per photo second plus a margin.
std::uint64_t finalMovieEstimate(const MovieRequest& request);

}  // namespace reelsmith
