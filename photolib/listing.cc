/*
 * Renders asset listings in two forms from the same data. printJsonLines writes type numbers and
 * raw seconds for programs; printTable goes through mediaTypeName, resourceTypeName and
 * localDateText for readable words and local dates. An absent date becomes null in the one and "-"
 * in the other.
 */
#include "photolib/listing.h"

#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

namespace photos {
namespace {

nlohmann::ordered_json optionalNumber(const std::optional<Seconds>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Counts bytes and never cuts: a text of the full width or more comes back as it is, with no gap
// after it.
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string resourcesText(const AssetListing& asset) {
  std::string text;
  for (const ResourceListing& r : asset.resources) {
    if (!text.empty()) text += ", ";
    text += r.name + " (" + resourceTypeName(r.type) + (r.local ? "" : ", in the cloud") + ")";
  }
  return text;
}

}  // namespace

const char* mediaTypeName(MediaType type, std::uint32_t subtypes) {
  switch (type) {
    case MediaType::image:
      // The live bit is looked at for images only; a video with it set stays "video".
      return (subtypes & liveSubtypeBit) ? "live photo" : "photo";
    case MediaType::video:
      return "video";
    case MediaType::audio:
      return "audio";
    default:
      return "unknown";
  }
}

const char* resourceTypeName(ResourceType type) {
  switch (type) {
    case ResourceType::photo:
      return "photo";
    case ResourceType::video:
      return "video";
    case ResourceType::audio:
      return "audio";
    case ResourceType::alternatePhoto:
      return "alternate photo";
    case ResourceType::pairedVideo:
      return "paired video";
    default:
      return "other";
  }
}

std::string localDateText(const std::optional<Seconds>& date) {
  if (!date || !std::isfinite(*date)) return "-";
  // A plain cast would round towards zero: -0.5 must give -1, the last second of 1969 in UTC, not
  // 0.
  std::time_t t = static_cast<std::time_t>(std::floor(*date));
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "-";
  constexpr long secondsPerMinute = 60, minutesPerHour = 60;
  // Room for 20 characters and the closing zero, so a five-digit year still fits; with a longer
  // one strftime() returns 0 and the date prints as "-".
  char text[sizeof "YYYY-MM-DDTHH:MM:SS" + 1];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm) == 0) return "-";
  // The sign is printed apart, so the offset is split without it: -12600 seconds make 210 minutes,
  // "-03:30".
  long minutes = std::labs(tm.tm_gmtoff) / secondsPerMinute;
  auto two = [](long n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  return std::string(text) + (tm.tm_gmtoff < 0 ? "-" : "+") + two(minutes / minutesPerHour) + ":" +
         two(minutes % minutesPerHour);
}

void printJsonLines(const std::vector<AssetListing>& assets, std::ostream& out) {
  for (const AssetListing& asset : assets) {
    nlohmann::ordered_json resources = nlohmann::ordered_json::array();
    for (const ResourceListing& r : asset.resources)
      resources.push_back(
          {{"type", static_cast<int>(r.type)}, {"name", r.name}, {"local", r.local}});
    // ordered_json prints the keys in the order written here; nlohmann::json would sort them by
    // name.
    nlohmann::ordered_json line = {{"id", asset.identifier},
                                   {"mediaType", static_cast<int>(asset.mediaType)},
                                   {"favorite", asset.favorite},
                                   {"createdAt", optionalNumber(asset.creationDate)},
                                   {"modification", optionalNumber(asset.modificationDate)},
                                   {"resources", resources}};
    // An indent of -1 keeps the object on one line. Bytes that are not valid UTF-8 become
    // replacement characters; the default handler would throw and end the listing.
    out << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  }
}

void printTable(const std::vector<AssetListing>& assets, std::ostream& out) {
  // The widths are the longest usual text plus one space: 36 + 7 characters for a UUID with
  // "/L0/001", 10 for "live photo", 8 for the heading "FAVORITE", 25 for a date with its offset.
  constexpr std::size_t idWidth = 44, typeWidth = 11, favWidth = 9, dateWidth = 26;
  out << padded("IDENTIFIER", idWidth) << padded("TYPE", typeWidth) << padded("FAVORITE", favWidth)
      << padded("CREATED", dateWidth) << padded("MODIFIED", dateWidth) << "FILES\n";
  for (const AssetListing& asset : assets) {
    out << padded(asset.identifier, idWidth)
        << padded(mediaTypeName(asset.mediaType, asset.mediaSubtypes), typeWidth)
        << padded(asset.favorite ? "yes" : "no", favWidth)
        << padded(localDateText(asset.creationDate), dateWidth)
        << padded(localDateText(asset.modificationDate), dateWidth) << resourcesText(asset) << "\n";
  }
  out << assets.size() << (assets.size() == 1 ? " asset\n" : " assets\n");
}

}  // namespace photos
