#include "galleryscout/pages.h"
#include "galleryscout/request_keys.h"

#include <algorithm>

namespace galleryscout {

namespace {

std::string photoName(const photos::Asset& asset) {
  for (const photos::ResourceRef& resource : asset.resources()) {
    if (resource && resource->type() == photos::ResourceType::photo)
      return resource->originalFilename();
  }
  return "Photo";
}

}  // namespace

Json assetItem(const photos::Asset& asset, const DateFormatter& formatter) {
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

Json pageReply(const ServiceState& state, std::int64_t offset, const std::string& authorization) {
  const auto total = static_cast<std::int64_t>(state.currentAssets.size());
  const std::int64_t start = std::max<std::int64_t>(offset, 0);
  // start + pageSize may not fit; past total it makes no difference.
  const std::int64_t end = start >= total ? start : std::min(start + pageSize, total);
  Json items = Json::array();
  for (std::int64_t position = start; position < end; ++position) {
    const photos::AssetRef asset = state.currentAssets[static_cast<std::size_t>(position)];
    if (asset) items.push_back(assetItem(*asset, state.formatter));
  }
  return Json{{"success", true},           {"authorization", authorization},
              {"items", std::move(items)}, {"total", total},
              {"offset", start},           {"generation", state.generation}};
}

Json page(const ServiceState& state, const Json& request, const std::string& authorization) {
  const auto generation = stringField(request, requestKey::generation);
  if (!generation || *generation != state.generation) {
    return failureReply("Apple Photos results changed. Search again.");
  }
  return pageReply(state, integerField(request, requestKey::offset).value_or(0), authorization);
}

}  // namespace galleryscout
