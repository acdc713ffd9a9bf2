/*
 * Runs a search by translating the request into fetch options, replacing the result list in the
 * state and answering with a page of it. Filtering and ordering are left to the library's fetch.
 */
#include "galleryscout/search.h"
#include "galleryscout/request_keys.h"

#include "galleryscout/capture_year.h"
#include "galleryscout/pages.h"
#include "galleryscout/unicode_text.h"
#include "galleryscout/uuid_text.h"

namespace galleryscout {

// Only the file names are folded here, so a query with capitals would find nothing. An empty query
// matches even an asset without resources.
bool matchesQuery(const photos::Asset& asset, const std::string& query) {
  if (query.empty()) return true;
  for (const photos::ResourceRef& resource : asset.resources()) {
    if (resource && lowerCaseNfc(resource->originalFilename()).find(query) != std::string::npos)
      return true;
  }
  return false;
}

Json search(photos::PhotoLibrary& library, ServiceState& state, const Json& request,
            const std::string& authorization) {
  const std::string query = lowerCaseNfc(stringField(request, requestKey::query).value_or(""));
  photos::FetchOptions options;
  options.favoritesOnly = boolField(request, requestKey::favorite).value_or(false);
  if (const auto year = integerField(request, requestKey::year)) {
    const auto range = captureYearRange(*year);
    // Returns before the state is touched, so a refused year leaves the previous results and their
    // generation usable.
    if (!range) return failureReply("Enter a valid capture year.");
    options.createdFrom = range->start;
    options.createdBefore = range->end;
  }

  // The fetch applies matchesQuery's test, so the catalog selects and orders in one pass.
  options.nameContains = query;
  state.currentAssets = ResultList(library.fetchImageResult(options));
  // Changes together with the list: page then refuses requests that still carry the previous
  // generation.
  state.generation = newUuidText();
  return pageReply(library, state, integerField(request, requestKey::offset).value_or(0),
                   authorization);
}

}  // namespace galleryscout
