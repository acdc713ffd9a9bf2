// Result pages: at most 60 item objects of the current results, built when served.
#pragma once

#include <cstdint>
#include <string>

#include "galleryscout/json_fields.h"
#include "galleryscout/photo_library.h"
#include "galleryscout/service_state.h"

namespace galleryscout {

constexpr std::int64_t pageSize = 60;

Json assetItem(const photos::Asset& asset, const DateFormatter& formatter);
// The page of the current results at the offset, without checking the generation. The
// library is then told that the page's previews will likely be asked for next.
Json pageReply(photos::PhotoLibrary& library, const ServiceState& state, std::int64_t offset,
               const std::string& authorization);
// The "page" command.
Json page(photos::PhotoLibrary& library, const ServiceState& state, const Json& request,
          const std::string& authorization);

}  // namespace galleryscout
