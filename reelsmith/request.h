// The movie request: the JSON file that names the photos, the title, the timing, the
// soundtrack and where the movie goes, with its decoding and validity rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reelsmith/render_error.h"

namespace reelsmith {

struct MovieRequest {
  std::vector<std::string> paths;
  std::string title;
  std::int64_t secondsPerPhoto = 0;
  std::optional<std::string> soundtrack;  // absent: a silent movie
  double volume = 0;
  std::string output;
  std::uint64_t reserveBytes = 0;
};

// The whole file at `path`.
Status readRequestFile(const std::string& path, std::string& contents);

// Decodes one JSON object with the request's keys into `request`.
Status decodeMovieRequest(std::string_view json, MovieRequest& request);

// The validity rules, in order: number of paths, secondsPerPhoto, title, volume.
Status validateMovieRequest(const MovieRequest& request);

// Unicode scalar values in valid UTF-8 text.
std::size_t countScalarValues(std::string_view utf8);

}  // namespace reelsmith
