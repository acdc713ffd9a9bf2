// One movie request from start to end: validity, the photo track, and on the soundtrack
// road the silent movie, the final free-space test, the mix and the silent movie's removal.
#pragma once

#include <cstdint>
#include <string>

#include "reelsmith/request.h"
#include "reelsmith/silent_movie.h"

namespace reelsmith {

Status render(const MovieRequest& request);

// Bytes the final movie with music may take: 2 MB per photo second plus a margin.
std::uint64_t finalMovieEstimate(const MovieRequest& request);

}  // namespace reelsmith
