// Albums: a title and assets in order. An album is made in one transaction, so a failed
// change leaves no album behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "photolib/library.h"
#include "platform/photos/catalog.h"

namespace photos {

// Creates the album holding the asset rows in order. Returns false, with nothing
// changed, when any asset no longer exists or the catalog refuses the change.
bool createAlbumWithAssets(Catalog& catalog, const std::string& title,
                           const std::vector<std::int64_t>& assetRows);

// Every album, oldest first.
std::vector<AlbumListing> listAlbums(Catalog& catalog);

}  // namespace photos
