// The process-wide search results: the assets of the last search and their token.
#pragma once

#include <string>
#include <vector>

#include "galleryscout/photo_library.h"

namespace galleryscout {

struct ResultList {
  std::vector<photos::AssetRef> currentAssets;
  std::string generation;
};

}  // namespace galleryscout
