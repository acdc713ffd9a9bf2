// Light handles to the catalog's assets and resources. An asset handle is its identifier
// and its place in the fetch that made it; properties are read from the catalog on each
// call, resources once (they never change while the asset exists). The last values read
// stay with the handle, so an asset deleted later still answers with them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "galleryscout/photo_library.h"
#include "platform/photos/catalog.h"

namespace photos {

class CatalogResource final : public Resource {
 public:
  CatalogResource(std::int64_t row, ResourceType type, std::string originalFilename)
      : row_(row), type_(type), name_(std::move(originalFilename)) {}
  ResourceType type() const override { return type_; }
  const std::string& originalFilename() const override { return name_; }
  std::int64_t row() const { return row_; }

 private:
  std::int64_t row_;
  ResourceType type_;
  std::string name_;
};

// The assets of one fetch, in fetch order, with what was read of their resources. A walk
// over a fetch asks every asset for its resources, so they are read for a window of the
// following assets in one query, and kept compactly (a search over a large library holds
// one fetch while it makes the next). What was read is guarded by the catalog's mutex.
class FetchBatch {
 public:
  static constexpr std::size_t windowSize = 256;

  explicit FetchBatch(std::shared_ptr<Catalog> catalog) : catalog(std::move(catalog)) {}

  const std::shared_ptr<Catalog> catalog;
  std::vector<std::int64_t> rows;  // asset rows in fetch order, set before it is shared

  std::vector<ResourceRef> resourcesAt(Session& session, std::size_t position)
      REQUIRES(catalog->connectionMutex());

 private:
  struct Entry {
    std::int64_t row;
    std::uint32_t nameOffset;
    std::uint32_t nameLength;
    std::int32_t type;
  };
  struct Span {
    std::uint32_t first = notRead;
    std::uint32_t count = 0;
  };
  static constexpr std::uint32_t notRead = UINT32_MAX;

  void readWindow(Session& session, std::size_t start) REQUIRES(catalog->connectionMutex());

  // Per position, once anything was read.
  std::vector<Span> spans_ GUARDED_BY(catalog->connectionMutex());
  // Each asset's resources, in platform order.
  std::vector<Entry> entries_ GUARDED_BY(catalog->connectionMutex());
  // Every original file name, back to back.
  std::string names_ GUARDED_BY(catalog->connectionMutex());
};

class CatalogAsset final : public Asset {
 public:
  CatalogAsset(std::shared_ptr<FetchBatch> batch, std::uint32_t position, std::string identifier)
      : batch_(std::move(batch)), position_(position), identifier_(std::move(identifier)) {}
  const std::string& localIdentifier() const override { return identifier_; }
  AssetProperties properties() const override;
  std::vector<ResourceRef> resources() const override;

  std::int64_t row() const { return batch_->rows[position_]; }
  const Catalog* catalog() const { return batch_->catalog.get(); }

 private:
  std::shared_ptr<FetchBatch> batch_;
  std::uint32_t position_;
  std::string identifier_;
  // Allocated on first read.
  mutable std::unique_ptr<AssetProperties> lastProperties_
      GUARDED_BY(batch_->catalog->connectionMutex());
};

// The handle's own type, or null for a handle made by some other library.
const CatalogAsset* catalogAsset(const AssetRef& asset);
const CatalogResource* catalogResource(const ResourceRef& resource);

}  // namespace photos
