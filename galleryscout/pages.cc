/*
 * Turns a window of the current results into the JSON reply for the host, asking the result list
 * for handles only at the positions in that window. pageReply builds the reply for whatever list
 * the state holds; page first compares the request's generation with the state's, so that an
 * offset is applied only to the list it belongs to. Both read the state without changing it.
 */
#include "galleryscout/pages.h"
#include "galleryscout/request_keys.h"

#include <algorithm>
#include <vector>

namespace galleryscout {

namespace {

// The first resource of type photo in platform order gives the name, so a live photo is not named
// after its paired video.
std::string photoName(const photos::Asset& asset) {
  for (const photos::ResourceRef& resource : asset.resources()) {
    if (resource && resource->type() == photos::ResourceType::photo)
      return resource->originalFilename();
  }
  return "Photo";
}

}  // namespace

Json assetItem(const photos::Asset& asset, const DateFormatter& formatter) {
  // Read once for all fields: each call goes back to the library, so separate reads could mix
  // values from before and after a change.
  const photos::AssetProperties properties = asset.properties();
  Json item = {
      {"id", asset.localIdentifier()},
      {"name", photoName(asset)},
      {"width", properties.pixelWidth},
      {"height", properties.pixelHeight},
      {"favorite", properties.favorite},
      {"livePhoto", (properties.mediaSubtypes & photos::liveSubtypeBit) != 0},
  };
  if (properties.creationDate) {
    if (auto text = formatter.format(*properties.creationDate)) item["createdAt"] = *text;
  }
  return item;
}

Json pageReply(photos::PhotoLibrary& library, const ServiceState& state, std::int64_t offset,
               const std::string& authorization) {
  const auto total = static_cast<std::int64_t>(state.currentAssets.size());
  // A negative offset is served as 0, and the reply carries this adjusted start. With 130 results,
  // offset 120 ends at min(180, 130) = 130 and gives ten positions; offset 200 gives an empty
  // page.
  const std::int64_t start = std::max<std::int64_t>(offset, 0);
  // start + pageSize may not fit; past total it makes no difference.
  const std::int64_t end = start >= total ? start : std::min(start + pageSize, total);
  Json items = Json::array();
  std::vector<photos::AssetRef> shown;
  for (std::int64_t position = start; position < end; ++position) {
    const photos::AssetRef asset = state.currentAssets[static_cast<std::size_t>(position)];
    // A null handle leaves a gap: the page gets shorter, while total still counts the position.
    if (!asset) continue;
    items.push_back(assetItem(*asset, state.formatter));
    shown.push_back(asset);
  }
  Json reply{{"success", true},           {"authorization", authorization},
             {"items", std::move(items)}, {"total", total},
             {"offset", start},           {"generation", state.generation}};
  // The host asks for the previews of the page it shows, one after another.
  library.startCachingImages(shown, photos::previewRequestOptions());
  return reply;
}

Json page(photos::PhotoLibrary& library, const ServiceState& state, const Json& request,
          const std::string& authorization) {
  const auto generation = stringField(request, requestKey::generation);
  // A request without a generation is refused just like one with an outdated generation.
  if (!generation || *generation != state.generation) {
    return failureReply("Apple Photos results changed. Search again.");
  }
  return pageReply(library, state, integerField(request, requestKey::offset).value_or(0),
                   authorization);
}

}  // namespace galleryscout
