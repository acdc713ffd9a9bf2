/*
 * Pairs each registered item with the library asset whose resources have the same names and
 * SHA-256 digests. The request's items are first indexed by their sorted resource lists, then the
 * library is walked once. An asset has to pass cheap checks and a comparison of names before its
 * resources are read and digested. Matches are gathered per item and reported only where one item
 * and one asset belong together.
 */
#include "galleryscout/verified_match.h"
#include "galleryscout/request_keys.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "galleryscout/album_resource.h"
#include "galleryscout/resource_digest.h"

namespace galleryscout {

namespace {

using ItemId = std::int64_t;

// Both members are filled from the same items, so a name list missing from knownNameLists proves
// that no entry of itemsByResources could match.
struct RegisteredItems {
  std::unordered_map<ResourceList, std::vector<ItemId>, ResourceListHash> itemsByResources;
  std::unordered_set<NameList, NameListHash> knownNameLists;
};

// The item's sorted resources; absent when any file entry is unusable or there are none.
std::optional<ResourceList> itemResources(const Json& item) {
  const Json* files = objectArrayField(item, itemKey::files);
  // Refusing an item without files also keeps an empty list out of the index, so an asset without
  // resources cannot match.
  if (files == nullptr || files->empty()) return std::nullopt;
  std::vector<AlbumResource> resources;
  for (const Json& file : *files) {
    const auto name = stringField(file, fileKey::name);
    const auto sha256 = stringField(file, fileKey::sha256);
    if (name && sha256) resources.emplace_back(*name, *sha256);
  }
  // One unusable entry drops the whole item: matching on 2 of its 3 files could pick an asset that
  // lacks the third.
  if (resources.size() < files->size()) return std::nullopt;
  return sortedResources(std::move(resources));
}

RegisteredItems registerItems(const Json& items) {
  RegisteredItems registered;
  for (const Json& item : items) {
    const auto id = integerField(item, itemKey::id);
    if (!id) continue;
    auto resources = itemResources(item);
    if (!resources) continue;
    // The names have to be taken before the next line moves the list into the map as its key.
    registered.knownNameLists.insert(nameListOf(*resources));
    // Items with identical files share one vector, and soleItem then refuses them all as
    // ambiguous.
    registered.itemsByResources[std::move(*resources)].push_back(*id);
  }
  return registered;
}

bool isImageOrVideo(photos::MediaType type) {
  return type == photos::MediaType::image || type == photos::MediaType::video;
}

// Every resource digested, or absent.
std::optional<ResourceList> assetResources(photos::PhotoLibrary& library,
                                           const std::vector<photos::ResourceRef>& resources,
                                           std::chrono::steady_clock::duration readTimeout) {
  std::vector<AlbumResource> made;
  for (const photos::ResourceRef& resource : resources) {
    if (auto digest = resourceDigest(library, resource, readTimeout)) {
      made.emplace_back(resource->originalFilename(), *digest);
    }
  }
  if (made.size() != resources.size()) return std::nullopt;
  return sortedResources(std::move(made));
}

NameList assetNameList(const std::vector<photos::ResourceRef>& resources) {
  std::vector<std::string> names;
  names.reserve(resources.size());
  for (const photos::ResourceRef& resource : resources)
    names.push_back(resource->originalFilename());
  return sortedNames(std::move(names));
}

// The one item whose files are exactly these; absent when none or several are.
std::optional<ItemId> soleItem(const RegisteredItems& registered, const ResourceList& resources) {
  auto found = registered.itemsByResources.find(resources);
  if (found == registered.itemsByResources.end() || found->second.size() != 1) return std::nullopt;
  return found->second.front();
}

}  // namespace

Json matchVerifiedAlbum(photos::PhotoLibrary& library, const Json& request,
                        std::chrono::steady_clock::duration readTimeout) {
  const Json* items = objectArrayField(request, requestKey::items);
  if (items == nullptr) return failureReply("Missing verified import items.");
  const RegisteredItems registered = registerItems(*items);

  // Ordered by id, so the reply does not depend on the order in which the library yields its
  // assets.
  std::map<ItemId, std::vector<Json>> matchesByItem;
  for (const photos::AssetRef& asset : library.fetchAllAssets()) {
    if (!asset) continue;
    const photos::AssetProperties properties = asset->properties();
    if (!isImageOrVideo(properties.mediaType) || !properties.modificationDate) continue;
    const std::vector<photos::ResourceRef> resources = asset->resources();
    // The two helpers below dereference each resource without a check of their own.
    if (std::find(resources.begin(), resources.end(), nullptr) != resources.end()) continue;
    // Names are at hand without reading any content, so this spares digesting assets that cannot
    // match.
    if (!registered.knownNameLists.contains(assetNameList(resources))) continue;
    const auto digested = assetResources(library, resources, readTimeout);
    if (!digested) continue;
    const auto item = soleItem(registered, *digested);
    if (!item) continue;
    matchesByItem[*item].push_back(Json{{"item", *item},
                                        {"asset", asset->localIdentifier()},
                                        {"modification", *properties.modificationDate}});
  }

  Json matches = Json::array();
  for (auto& [item, found] : matchesByItem) {
    // Two assets holding the same files leave their item out of the reply, which still reports
    // success.
    if (found.size() == 1) matches.push_back(std::move(found.front()));
  }
  return Json{{"success", true}, {"matches", std::move(matches)}};
}

}  // namespace galleryscout
