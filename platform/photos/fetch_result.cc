/*
 * Turns positions in a fetched list of row keys into asset handles, and identifiers back into
 * positions. Both directions query the catalog at call time, while the order stays that of the
 * fetch.
 */
#include "platform/photos/fetch_result.h"

#include <algorithm>

namespace photos {

AssetRef CatalogFetchResult::objectAt(std::size_t index) const {
  std::string identifier;
  try {
    Session session = batch_->catalog->read();
    if (session.present()) {
      Statement q = session.prepare("SELECT identifier FROM assets WHERE id = ?");
      q.bind(1, batch_->rows.at(index));
      if (q.step()) identifier = q.text(0);
    }
  } catch (const CatalogError&) {
    // A catalog that cannot be read now gives a handle that reads nothing either.
  }
  // The handle shares the batch and finds its row by position, so it stays usable after this
  // result is gone.
  return std::make_shared<CatalogAsset>(batch_, static_cast<std::uint32_t>(index),
                                        std::move(identifier));
}

std::optional<std::size_t> CatalogFetchResult::indexOf(const std::string& localIdentifier) const {
  std::int64_t row = 0;
  try {
    Session session = batch_->catalog->read();
    if (!session.present()) return std::nullopt;
    Statement q = session.prepare("SELECT id FROM assets WHERE identifier = ?");
    q.bind(1, localIdentifier);
    if (!q.step()) return std::nullopt;
    row = q.integer(0);
  } catch (const CatalogError&) {
    return std::nullopt;
  }
  const auto& rows = batch_->rows;
  // A linear scan, since rows are in fetch order, not sorted: in {9, 4, 7} row 4 gives index 1.
  auto found = std::find(rows.begin(), rows.end(), row);
  if (found == rows.end()) return std::nullopt;
  return static_cast<std::size_t>(found - rows.begin());
}

}  // namespace photos
