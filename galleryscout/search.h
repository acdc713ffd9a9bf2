// The "search" command: photos by file-name text, capture year and favourite flag.
#pragma once

#include <string>

#include "galleryscout/json_fields.h"
#include "galleryscout/photo_library.h"
#include "galleryscout/service_state.h"

namespace galleryscout {

// The query is already lower-cased (lowerCaseNfc). The test a fetch with
// FetchOptions::nameContains applies: a library's own name search finds exactly these.
bool matchesQuery(const photos::Asset& asset, const std::string& query);

// Replaces the results and answers with their page at the request's offset.
Json search(photos::PhotoLibrary& library, ServiceState& state, const Json& request,
            const std::string& authorization);

}  // namespace galleryscout
