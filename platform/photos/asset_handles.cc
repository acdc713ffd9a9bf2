/*
 * Reads asset properties and resources from the catalog on behalf of handles that share a
 * FetchBatch. Properties are queried again on each call, by row. Resources are read for a window
 * of neighbouring assets at once and kept in the batch, so walking a fetch result in order takes
 * one query per window instead of one per asset. Catalog errors do not leave the handles: callers
 * get earlier or default values, or an empty list.
 */
#include "platform/photos/asset_handles.h"

#include <algorithm>
#include <unordered_map>

namespace photos {
namespace {

// The asset columns in the order the fetch statements select them.
enum PropertyColumn : int {
  // Counted from 0 as result columns are, so the SELECT in CatalogAsset::properties must list its
  // columns in this same order.
  kMediaType,
  kMediaSubtypes,
  kPixelWidth,
  kPixelHeight,
  kFavorite,
  kCreationDate,
  kModificationDate,
};

AssetProperties readProperties(Statement& row) {
  AssetProperties p;
  p.mediaType = static_cast<MediaType>(row.integer(kMediaType));
  p.mediaSubtypes = static_cast<std::uint32_t>(row.integer(kMediaSubtypes));
  p.pixelWidth = row.integer(kPixelWidth);
  p.pixelHeight = row.integer(kPixelHeight);
  p.favorite = row.integer(kFavorite) != 0;
  p.creationDate = row.optionalReal(kCreationDate);
  p.modificationDate = row.optionalReal(kModificationDate);
  return p;
}

}  // namespace

std::vector<ResourceRef> FetchBatch::resourcesAt(Session& session, std::size_t position) {
  // Sized on the first request, one span per row; `position` must be below rows.size().
  if (spans_.empty()) spans_.resize(rows.size());
  if (spans_[position].first == notRead) readWindow(session, position);
  const Span& span = spans_[position];
  std::vector<ResourceRef> list;
  list.reserve(span.count);
  // A span is a run in entries_: first 5 and count 2 mean entries 5 and 6. A count of 0 gives an
  // empty list.
  for (std::uint32_t i = span.first; i < span.first + span.count; ++i) {
    const Entry& e = entries_[i];
    list.push_back(std::make_shared<CatalogResource>(e.row, static_cast<ResourceType>(e.type),
                                                     names_.substr(e.nameOffset, e.nameLength)));
  }
  return list;
}

// Reads the resources of up to windowSize not yet read assets from start on.
void FetchBatch::readWindow(Session& session, std::size_t start) {
  // Row keys are integers the catalog made; they travel as one bound JSON array.
  std::string list = "[";
  std::unordered_map<std::int64_t, std::size_t> positionOf;
  for (std::size_t i = start; i < rows.size() && positionOf.size() < windowSize; ++i) {
    // Assets read by an earlier window are skipped and do not use up this one's size.
    if (spans_[i].first != notRead) continue;
    if (!positionOf.empty()) list += ",";
    list += std::to_string(rows[i]);
    // A row listed twice keeps its first position here. The other stays unread and starts a window
    // of its own when asked for.
    positionOf.emplace(rows[i], i);
  }
  list += "]";
  // Ordering by asset first keeps each asset's resources together, which a span of first and count
  // depends on; position then orders them within the asset.
  Statement q = session.prepare(
      "SELECT asset_id, id, type, original_filename FROM resources"
      " WHERE asset_id IN (SELECT value FROM json_each(?)) ORDER BY asset_id, position");
  q.bind(1, list);
  while (q.step()) {
    auto found = positionOf.find(q.integer(0));
    if (found == positionOf.end()) continue;
    Span& span = spans_[found->second];
    if (span.first == notRead) span.first = static_cast<std::uint32_t>(entries_.size());
    std::string name = q.text(3);
    // The name's offset is the length of names_ before the name is appended, so the append has to
    // come after this.
    entries_.push_back({q.integer(1), static_cast<std::uint32_t>(names_.size()),
                        static_cast<std::uint32_t>(name.size()),
                        static_cast<std::int32_t>(q.integer(2))});
    names_ += name;
    ++span.count;
  }
  // An asset without rows is gone: it has no resources, now and later.
  for (auto& [row, position] : positionOf)
    if (spans_[position].first == notRead)
      spans_[position].first = static_cast<std::uint32_t>(entries_.size());
}

AssetProperties CatalogAsset::properties() const {
  try {
    Session session = batch_->catalog->read();
    batch_->catalog->heldBy(session);
    try {
      if (session.present()) {
        Statement q = session.prepare(
            "SELECT media_type, media_subtypes, pixel_width, pixel_height, favorite,"
            " creation_date, modification_date FROM assets WHERE id = ?");
        q.bind(1, row());
        // No row means the asset is gone; its last known properties are then returned, or defaults
        // if none were ever read.
        if (q.step()) {
          if (!lastProperties_) lastProperties_ = std::make_unique<AssetProperties>();
          *lastProperties_ = readProperties(q);
        }
      }
    } catch (const CatalogError&) {
      // A catalog that cannot be read now leaves the last values standing.
    }
    return lastProperties_ ? *lastProperties_ : AssetProperties{};
  } catch (const CatalogError&) {
    return AssetProperties{};
  }
}

std::vector<ResourceRef> CatalogAsset::resources() const {
  try {
    Session session = batch_->catalog->read();
    batch_->catalog->heldBy(session);
    if (!session.present()) return {};
    return batch_->resourcesAt(session, position_);
  } catch (const CatalogError&) {
    return {};
  }
}

// Null for an empty reference or an asset of another class. The pointer does not keep the asset
// alive.
const CatalogAsset* catalogAsset(const AssetRef& asset) {
  return dynamic_cast<const CatalogAsset*>(asset.get());
}

const CatalogResource* catalogResource(const ResourceRef& resource) {
  return dynamic_cast<const CatalogResource*>(resource.get());
}

}  // namespace photos
