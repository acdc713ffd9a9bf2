#include "platform/photos/asset_handles.h"

#include <algorithm>
#include <map>

namespace photos {
namespace {

AssetProperties readProperties(Statement& row) {
  AssetProperties p;
  p.mediaType = static_cast<MediaType>(row.integer(0));
  p.mediaSubtypes = static_cast<std::uint32_t>(row.integer(1));
  p.pixelWidth = row.integer(2);
  p.pixelHeight = row.integer(3);
  p.favorite = row.integer(4) != 0;
  p.creationDate = row.optionalReal(5);
  p.modificationDate = row.optionalReal(6);
  return p;
}

std::vector<ResourceRef> readResources(Session& session, std::int64_t asset) {
  Statement q = session.prepare(
      "SELECT id, type, original_filename FROM resources WHERE asset_id = ? ORDER BY position");
  q.bind(1, asset);
  std::vector<ResourceRef> list;
  while (q.step())
    list.push_back(std::make_shared<CatalogResource>(
        q.integer(0), static_cast<ResourceType>(q.integer(1)), q.text(2)));
  return list;
}

}  // namespace

std::vector<ResourceRef> FetchBatch::resourcesAt(Session& session, std::size_t position) {
  if (position < windowStart_ || position >= windowEnd_) readWindow(session, position);
  return window_[position - windowStart_];
}

void FetchBatch::readWindow(Session& session, std::size_t start) {
  windowStart_ = start;
  windowEnd_ = std::min(rows.size(), start + windowSize);
  window_.assign(windowEnd_ - windowStart_, {});
  // Row keys are integers the catalog made; they travel as one bound JSON array.
  std::string list = "[";
  std::map<std::int64_t, std::size_t> slot;
  for (std::size_t i = windowStart_; i < windowEnd_; ++i) {
    list += (i == windowStart_ ? "" : ",") + std::to_string(rows[i]);
    slot.emplace(rows[i], i - windowStart_);
  }
  list += "]";
  Statement q = session.prepare(
      "SELECT asset_id, id, type, original_filename FROM resources"
      " WHERE asset_id IN (SELECT value FROM json_each(?)) ORDER BY asset_id, position");
  q.bind(1, list);
  while (q.step()) {
    auto found = slot.find(q.integer(0));
    if (found == slot.end()) continue;
    window_[found->second].push_back(std::make_shared<CatalogResource>(
        q.integer(1), static_cast<ResourceType>(q.integer(2)), q.text(3)));
  }
}

AssetProperties CatalogAsset::properties() const {
  try {
    Session session = catalog_->read();
    if (session.present()) {
      Statement q = session.prepare(
          "SELECT media_type, media_subtypes, pixel_width, pixel_height, favorite,"
          " creation_date, modification_date FROM assets WHERE id = ?");
      q.bind(1, row_);
      if (q.step()) {
        if (!lastProperties_) lastProperties_ = std::make_unique<AssetProperties>();
        *lastProperties_ = readProperties(q);
      }
    }
    return lastProperties_ ? *lastProperties_ : AssetProperties{};
  } catch (const CatalogError&) {
    return AssetProperties{};
  }
}

std::vector<ResourceRef> CatalogAsset::resources() const {
  try {
    Session session = catalog_->read();
    if (lastResources_) return *lastResources_;
    if (!session.present()) return {};
    std::vector<ResourceRef> list =
        batch_ ? batch_->resourcesAt(session, position_) : readResources(session, row_);
    // An asset that is gone has no rows; remember nothing so it keeps answering empty.
    if (!list.empty()) lastResources_ = std::make_unique<std::vector<ResourceRef>>(list);
    return list;
  } catch (const CatalogError&) {
    return {};
  }
}

const CatalogAsset* catalogAsset(const AssetRef& asset) {
  return dynamic_cast<const CatalogAsset*>(asset.get());
}

const CatalogResource* catalogResource(const ResourceRef& resource) {
  return dynamic_cast<const CatalogResource*>(resource.get());
}

}  // namespace photos
