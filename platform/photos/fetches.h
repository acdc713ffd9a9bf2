// The three asset fetches. Each is one query; with limited access every one of them
// returns picked assets only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "galleryscout/photo_library.h"
#include "platform/photos/catalog.h"

namespace photos {

// Image assets matching the options, newest creation date first (assets without a date
// last, ties in import order).
std::vector<AssetRef> fetchImageAssets(const std::shared_ptr<Catalog>& catalog,
                                       const FetchOptions& options, bool pickedOnly);

// The same fetch as row keys only (see fetch_result.h).
FetchResultRef fetchImageKeys(const std::shared_ptr<Catalog>& catalog, const FetchOptions& options,
                              bool pickedOnly);

// Every asset, in import order.
std::vector<AssetRef> fetchEveryAsset(const std::shared_ptr<Catalog>& catalog, bool pickedOnly);

// The assets with these identifiers that still exist, each once, in the order asked.
std::vector<AssetRef> fetchAssetsByIdentifier(const std::shared_ptr<Catalog>& catalog,
                                              const std::vector<std::string>& identifiers,
                                              bool pickedOnly);

}  // namespace photos
