// Light handles to the catalog's assets and resources: an asset handle is its identifier
// and row key; properties are read from the catalog on each call, resources once (they
// never change while the asset exists). The last values read stay with the handle, so an
// asset deleted later still answers with them.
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

// The assets of one fetch, in fetch order. A walk over a fetch asks every asset for its
// resources, so they are read for a window of the following assets in one query instead
// of one query per asset. Guarded by the catalog's connection lock.
class FetchBatch {
 public:
  static constexpr std::size_t windowSize = 256;

  std::vector<std::int64_t> rows;

  // The resources of the asset at position, reading a new window when needed.
  std::vector<ResourceRef> resourcesAt(Session& session, std::size_t position);

 private:
  void readWindow(Session& session, std::size_t start);

  std::size_t windowStart_ = 0;
  std::size_t windowEnd_ = 0;  // empty window
  std::vector<std::vector<ResourceRef>> window_;
};

class CatalogAsset final : public Asset {
 public:
  CatalogAsset(std::shared_ptr<Catalog> catalog, std::int64_t row, std::string identifier,
               std::shared_ptr<FetchBatch> batch = nullptr, std::size_t position = 0)
      : catalog_(std::move(catalog)),
        row_(row),
        identifier_(std::move(identifier)),
        batch_(std::move(batch)),
        position_(position) {}
  const std::string& localIdentifier() const override { return identifier_; }
  AssetProperties properties() const override;
  std::vector<ResourceRef> resources() const override;

  std::int64_t row() const { return row_; }
  const Catalog* catalog() const { return catalog_.get(); }

 private:
  std::shared_ptr<Catalog> catalog_;
  std::int64_t row_;
  std::string identifier_;
  std::shared_ptr<FetchBatch> batch_;
  std::size_t position_;
  // Guarded by the catalog's connection lock; allocated on first read.
  mutable std::unique_ptr<AssetProperties> lastProperties_;
  mutable std::unique_ptr<std::vector<ResourceRef>> lastResources_;
};

// The handle's own type, or null for a handle made by some other library.
const CatalogAsset* catalogAsset(const AssetRef& asset);
const CatalogResource* catalogResource(const ResourceRef& resource);

}  // namespace photos
