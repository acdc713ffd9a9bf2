// Publish mode: moves "movie.mp4" from a staging folder to its final name in the
// destination folder, after checking both folders' identities, never replacing a file.
#pragma once

#include <string>
#include <vector>

#include "reelsmith/render_error.h"
#include "reelsmith/streams.h"

namespace reelsmith {

// `words`: destination path, staging name, final name, destination device and inode,
// staging device and inode. Writes "published" or "occupied" and a newline.
Status publishMovie(const std::vector<std::string>& words, Streams& streams);

// Not empty, ".", ".." or containing "/".
bool isPublishName(const std::string& name);

}  // namespace reelsmith
