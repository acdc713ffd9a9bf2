// "create-verified-album": a new album of matched assets, only if none changed since matching.
#pragma once

#include "galleryscout/json_fields.h"
#include "galleryscout/photo_library.h"

namespace galleryscout {

Json createVerifiedAlbum(photos::PhotoLibrary& library, const Json& request);

}  // namespace galleryscout
