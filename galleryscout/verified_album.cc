/*
 * Creates an album only when the requested matches can be confirmed against the library as it is
 * now. The matches become a map from asset identifier to expected modification time, the map's
 * keys are fetched, and assets whose time differs are dropped. Nothing is created unless the
 * number left equals the number of entries requested.
 */
#include "galleryscout/verified_album.h"
#include "galleryscout/request_keys.h"

#include <map>
#include <string>
#include <vector>

namespace galleryscout {

namespace {

std::map<std::string, double> expectedModifications(const Json& matches) {
  std::map<std::string, double> expected;
  for (const Json& match : matches) {
    const auto asset = stringField(match, matchKey::asset);
    const auto modification = numberField(match, matchKey::modification);
    // An entry lacking either field is skipped, and a repeated asset overwrites its earlier time;
    // both leave fewer keys than entries.
    if (asset && modification) expected[*asset] = *modification;
  }
  return expected;
}

std::vector<std::string> identifiersOf(const std::map<std::string, double>& expected) {
  std::vector<std::string> identifiers;
  identifiers.reserve(expected.size());
  for (const auto& [identifier, modification] : expected) identifiers.push_back(identifier);
  return identifiers;
}

// The fetched assets still at their expected modification time, compared exactly.
std::vector<photos::AssetRef> verifiedAssets(photos::PhotoLibrary& library,
                                             const std::map<std::string, double>& expected) {
  std::vector<photos::AssetRef> verified;
  for (const photos::AssetRef& asset : library.fetchAssets(identifiersOf(expected))) {
    if (!asset) continue;
    auto found = expected.find(asset->localIdentifier());
    if (found == expected.end()) continue;
    const auto modification = asset->properties().modificationDate;
    // An asset without a modification date never verifies.
    if (modification && *modification == found->second) verified.push_back(asset);
  }
  return verified;
}

}  // namespace

Json createVerifiedAlbum(photos::PhotoLibrary& library, const Json& request) {
  const Json* matches = objectArrayField(request, requestKey::matches);
  const auto title = stringField(request, requestKey::title);
  if (matches == nullptr || matches->empty() || !title || title->empty()) {
    return failureReply("No verified Photos matches are available.");
  }
  const std::vector<photos::AssetRef> verified =
      verifiedAssets(library, expectedModifications(*matches));
  // Compared with the raw entries, not the map: two entries for one asset leave one key, and one
  // verified asset against 2 entries fails the request.
  if (verified.size() != matches->size()) {
    return failureReply(
        "Apple Photos changed during verification. Check the import and try again.");
  }
  if (!library.createAlbum(*title, verified)) {
    return failureReply(
        "Apple Photos could not create the album. Check Photos access and try again.");
  }
  return Json{{"success", true}, {"album", *title}};
}

}  // namespace galleryscout
