// An image fetch's result as the catalog's row keys in fetch order: eight bytes per asset
// however large the library. A handle is made when a page or a preview asks for one, with
// the asset's identifier read then.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "galleryscout/photo_library.h"
#include "platform/photos/asset_handles.h"

namespace photos {

class CatalogFetchResult final : public FetchResult {
 public:
  explicit CatalogFetchResult(std::shared_ptr<FetchBatch> batch) : batch_(std::move(batch)) {}

  std::size_t count() const override { return batch_->rows.size(); }
  // An asset deleted since the fetch keeps its place, with an empty identifier and no
  // properties or resources.
  AssetRef objectAt(std::size_t index) const override;
  std::optional<std::size_t> indexOf(const std::string& localIdentifier) const override;

 private:
  std::shared_ptr<FetchBatch> batch_;
};

}  // namespace photos
