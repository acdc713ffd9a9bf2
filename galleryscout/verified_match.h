// "match-verified-album": the one library asset that holds exactly each imported item's files.
#pragma once

#include <chrono>

#include "galleryscout/json_fields.h"
#include "galleryscout/photo_library.h"

namespace galleryscout {

// readTimeout caps each resource read.
Json matchVerifiedAlbum(photos::PhotoLibrary& library, const Json& request,
                        std::chrono::steady_clock::duration readTimeout);

}  // namespace galleryscout
