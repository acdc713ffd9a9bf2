// The picture part of the movie: a title card then every photo, each composed once and
// appended for every video frame of its segment, with a free-space check before each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reelsmith/created_movie.h"
#include "reelsmith/request.h"

namespace reelsmith {

inline constexpr std::int64_t titleCardSeconds = 2;
inline constexpr std::uint64_t bytesPerSegmentSecond = 4000000;
inline constexpr std::int32_t averageBitRate = 8000000;  // bits per second

struct Segment {
  std::optional<std::string> photo;  // absent: the title card
  std::int64_t seconds = 0;
};

// The title card, then one segment per photo in request order.
std::vector<Segment> framePlan(const MovieRequest& request);

// Succeeds when the volume holding the folder of `at` offers `reserve` + `nextBytes` bytes.
Status requireFreeSpace(const std::string& at, std::uint64_t reserve, std::uint64_t nextBytes);

// Writes the silent H.264 movie of `request` to `destination`, registered as created as soon
// as the writer made the file; keeping or removing it is the caller's.
Status renderPhotos(const MovieRequest& request, CreatedMovie& destination);

}  // namespace reelsmith
