// Result pages: at most 60 item objects of the current results, built when served.
#pragma once

#include <cstdint>
#include <string>

#include "galleryscout/date_text.h"
#include "galleryscout/json_fields.h"
#include "galleryscout/photo_library.h"
#include "galleryscout/result_list.h"

namespace galleryscout {

constexpr std::int64_t pageSize = 60;

Json assetItem(const photos::Asset& asset, const DateFormatter& formatter);
// The page of the results at the offset, without checking the generation.
Json pageReply(const ResultList& results, std::int64_t offset, const std::string& authorization,
               const DateFormatter& formatter);
// The "page" command.
Json page(const ResultList& results, const Json& request, const std::string& authorization,
          const DateFormatter& formatter);

}  // namespace galleryscout
