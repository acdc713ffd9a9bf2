/*
 * Runs the catalog queries behind the library's fetches and turns their rows into asset handles.
 * Each fetch holds one session throughout, returns an empty list when there is no catalog, and
 * collects its row ids in one batch that its handles share. Catalog errors pass to the caller.
 */
#include "platform/photos/fetches.h"

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "platform/photos/asset_handles.h"

namespace photos {
namespace {

// One fixed statement per combination of filters: the text holds only placeholders,
// never a value, and each variant keeps its own prepared statement.
const char* imageQuery(bool favorites, bool range, bool picked) {
  // Static and unchanged once built, because Session::prepare keys its cache by the address of the
  // SQL text; a string built per call could miss or hit a wrong entry.
  static const std::vector<std::string> variants = [] {
    std::vector<std::string> texts;
    texts.reserve(8);
    for (int i = 0; i < 8; ++i)
      texts.push_back(std::string("SELECT id, identifier FROM assets WHERE media_type = 1") +
                      (i & 4 ? " AND favorite = 1" : "") +
                      (i & 2 ? " AND creation_date >= ?1 AND creation_date < ?2" : "") +
                      (i & 1 ? " AND picked = 1" : "") + " ORDER BY creation_date DESC, id");
    return texts;
  }();
  // The weights match the bits tested above: favorites and picked without a range give 4 + 0 + 1 =
  // 5.
  return variants[(favorites ? 4 : 0) + (range ? 2 : 0) + (picked ? 1 : 0)].c_str();
}

std::vector<AssetRef> collect(const std::shared_ptr<Catalog>& catalog, Statement& q) {
  auto batch = std::make_shared<FetchBatch>(catalog);
  std::vector<AssetRef> assets;
  while (q.step()) {
    // Taken before the push, so it indexes this asset's own row id: the third row gets position 2.
    auto position = static_cast<std::uint32_t>(batch->rows.size());
    batch->rows.push_back(q.integer(0));
    assets.push_back(std::make_shared<CatalogAsset>(batch, position, q.text(1)));
  }
  return assets;
}

}  // namespace

std::vector<AssetRef> fetchImageAssets(const std::shared_ptr<Catalog>& catalog,
                                       const FetchOptions& options, bool pickedOnly) {
  Session session = catalog->read();
  if (!session.present()) return {};
  // A half-open range with one open end is bounded by infinity on that side.
  bool range = options.createdFrom || options.createdBefore;
  Statement q = session.prepare(imageQuery(options.favoritesOnly, range, pickedOnly));
  // Only the range variants have these parameters; binding them elsewhere would throw. Assets
  // without a creation date fail the comparisons, so a range leaves them out.
  if (range) {
    q.bind(1, options.createdFrom.value_or(-HUGE_VAL));
    q.bind(2, options.createdBefore.value_or(HUGE_VAL));
  }
  return collect(catalog, q);
}

std::vector<AssetRef> fetchEveryAsset(const std::shared_ptr<Catalog>& catalog, bool pickedOnly) {
  Session session = catalog->read();
  if (!session.present()) return {};
  Statement q =
      session.prepare(pickedOnly ? "SELECT id, identifier FROM assets WHERE picked = 1 ORDER BY id"
                                 : "SELECT id, identifier FROM assets ORDER BY id");
  return collect(catalog, q);
}

std::vector<AssetRef> fetchAssetsByIdentifier(const std::shared_ptr<Catalog>& catalog,
                                              const std::vector<std::string>& identifiers,
                                              bool pickedOnly) {
  Session session = catalog->read();
  if (!session.present()) return {};
  auto batch = std::make_shared<FetchBatch>(catalog);
  std::vector<AssetRef> assets;
  std::set<std::int64_t> seen;
  for (const std::string& identifier : identifiers) {
    // Scoped to one pass, so the cached statement is reset before the next identifier is bound.
    Statement q = session.prepare(
        pickedOnly ? "SELECT id, identifier FROM assets WHERE identifier = ? AND picked = 1"
                   : "SELECT id, identifier FROM assets WHERE identifier = ?");
    q.bind(1, identifier);
    // Results keep the order asked for, without unknown identifiers or repeats: B, A, B gives B,
    // A.
    if (q.step() && seen.insert(q.integer(0)).second) {
      auto position = static_cast<std::uint32_t>(batch->rows.size());
      batch->rows.push_back(q.integer(0));
      assets.push_back(std::make_shared<CatalogAsset>(batch, position, q.text(1)));
    }
  }
  return assets;
}

}  // namespace photos
