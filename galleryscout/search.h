// The "search" command: photos by file-name text, capture year and favourite flag.
#pragma once

#include <string>

#include "galleryscout/date_text.h"
#include "galleryscout/json_fields.h"
#include "galleryscout/photo_library.h"
#include "galleryscout/result_list.h"

namespace galleryscout {

// The query is already lower-cased (lowerCaseNfc).
bool matchesQuery(const photos::Asset& asset, const std::string& query);

// Replaces the results and answers with their page at the request's offset.
Json search(photos::PhotoLibrary& library, ResultList& results, const Json& request,
            const std::string& authorization, const DateFormatter& formatter);

}  // namespace galleryscout
