// What `photolib list` prints: one JSON object per asset and line (for programs), or a
// table for people, with type names and dates in the local time zone.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "photolib/library.h"

namespace photos {

void printJsonLines(const std::vector<AssetListing>& assets, std::ostream& out);
void printTable(const std::vector<AssetListing>& assets, std::ostream& out);

// "2023-06-01T11:30:00+02:00" in the local time zone; "-" when absent.
std::string localDateText(const std::optional<Seconds>& date);

const char* mediaTypeName(MediaType type, std::uint32_t subtypes);
const char* resourceTypeName(ResourceType type);

}  // namespace photos
