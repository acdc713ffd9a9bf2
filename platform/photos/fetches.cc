/*
 * Runs the asset queries and wraps their rows as handles or bare keys. Image fetches pick a
 * ready-made statement text by their filters, then bind values to it within the same session; the
 * other fetches use short texts of their own. Handles from one fetch share a batch of row keys and
 * hold their position in it. A library that is not present gives an empty result, while catalog
 * errors pass through to the caller.
 */
#include "platform/photos/fetches.h"

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "platform/photos/asset_handles.h"
#include "platform/photos/fetch_result.h"

namespace photos {
namespace {

// How a name search reads the resources' names: the folded names the catalog keeps, or,
// in a write-protected catalog that lacks current ones, each name folded as it is read.
enum class NameMatch { none = 0, keptNames = 1, foldedOnTheFly = 2 };

struct ImageQuery {
  bool identifiers;  // also the identifier column, for handles made at once
  bool favorites;
  bool range;
  bool picked;
  NameMatch name;
};

// One fixed statement per combination of filters: the text holds only placeholders,
// never a value, and each variant keeps its own prepared statement. The name match is one
// pass over the folded names' index; SQLite then walks the date index in order.
const char* imageQuery(const ImageQuery& query) {
  // Three name modes times sixteen combinations of the four flags. The texts are built once and
  // never changed, so the returned pointers stay valid.
  constexpr int kVariants = 48;
  static const std::vector<std::string> variants = [] {
    std::vector<std::string> texts;
    texts.reserve(kVariants);
    for (int i = 0; i < kVariants; ++i) {
      // The quotient is the name mode and the low four bits are the flags: 21 is 16 + 4 + 1, so
      // kept names, favorites and picked, without identifiers or a range.
      const int name = i / 16;
      std::string sql = i & 8 ? "SELECT id, identifier" : "SELECT id";
      sql += " FROM assets WHERE media_type = 1";
      if (i & 4) sql += " AND favorite = 1";
      // Numbered placeholders keep their meaning in every variant: the name is ?3 even when no
      // range uses ?1 and ?2.
      if (i & 2) sql += " AND creation_date >= ?1 AND creation_date < ?2";
      if (i & 1) sql += " AND picked = 1";
      if (name == static_cast<int>(NameMatch::keptNames))
        sql += " AND id IN (SELECT asset_id FROM resources WHERE instr(folded_name, ?3) > 0)";
      if (name == static_cast<int>(NameMatch::foldedOnTheFly))
        sql +=
            " AND id IN (SELECT asset_id FROM resources"
            " WHERE instr(folded_name(original_filename), ?3) > 0)";
      // SQLite sorts NULL below every value, so descending order puts undated assets last; id
      // settles ties.
      texts.push_back(sql + " ORDER BY creation_date DESC, id");
    }
    return texts;
  }();
  // Must mirror the bit layout decoded in the loop above, or a fetch would run with the wrong
  // filters.
  const int index = static_cast<int>(query.name) * 16 + (query.identifiers ? 8 : 0) +
                    (query.favorites ? 4 : 0) + (query.range ? 2 : 0) + (query.picked ? 1 : 0);
  return variants[static_cast<std::size_t>(index)].c_str();
}

NameMatch nameMatch(const Session& session, const FetchOptions& options) {
  if (options.nameContains.empty()) return NameMatch::none;
  return session.foldedNamesCurrent() ? NameMatch::keptNames : NameMatch::foldedOnTheFly;
}

// A half-open range with one open end is bounded by infinity on that side.
bool hasRange(const FetchOptions& options) { return options.createdFrom || options.createdBefore; }

const char* imageQuery(const Session& session, const FetchOptions& options, bool pickedOnly,
                       bool identifiers) {
  return imageQuery({identifiers, options.favoritesOnly, hasRange(options), pickedOnly,
                     nameMatch(session, options)});
}

// Binds only what the chosen text contains, so its conditions must match those that picked the
// variant.
void bindImageQuery(Statement& q, const Session& session, const FetchOptions& options) {
  if (hasRange(options)) {
    // With only createdBefore = 100 the test is -infinity <= date < 100. An undated asset fails it
    // even so, because comparing NULL is never true.
    q.bind(1, options.createdFrom.value_or(-HUGE_VAL));
    q.bind(2, options.createdBefore.value_or(HUGE_VAL));
  }
  if (nameMatch(session, options) != NameMatch::none) q.bind(3, options.nameContains);
}

// Expects id in column 0 and identifier in column 1.
std::vector<AssetRef> collect(const std::shared_ptr<Catalog>& catalog, Statement& q) {
  auto batch = std::make_shared<FetchBatch>(catalog);
  std::vector<AssetRef> assets;
  while (q.step()) {
    // Taken before the push, so it is the index the new row is about to get.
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
  Statement q = session.prepare(imageQuery(session, options, pickedOnly, true));
  bindImageQuery(q, session, options);
  return collect(catalog, q);
}

FetchResultRef fetchImageKeys(const std::shared_ptr<Catalog>& catalog, const FetchOptions& options,
                              bool pickedOnly) {
  auto batch = std::make_shared<FetchBatch>(catalog);
  {
    // This scope ends the statement and session before the result is built from the keys alone.
    Session session = catalog->read();
    if (session.present()) {
      Statement q = session.prepare(imageQuery(session, options, pickedOnly, false));
      bindImageQuery(q, session, options);
      while (q.step()) batch->rows.push_back(q.integer(0));
    }
  }
  // The keys live as long as the result, so the spare capacity left by growth is given back.
  batch->rows.shrink_to_fit();
  return std::make_shared<CatalogFetchResult>(std::move(batch));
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
  // Keyed on rows already returned: asking for {a, b, a} yields a and b, at the place of their
  // first mention.
  std::set<std::int64_t> seen;
  for (const std::string& identifier : identifiers) {
    // One lookup per identifier keeps the order asked; an unknown one, or an unpicked one under
    // limited access, is skipped without leaving a gap.
    Statement q = session.prepare(
        pickedOnly ? "SELECT id, identifier FROM assets WHERE identifier = ? AND picked = 1"
                   : "SELECT id, identifier FROM assets WHERE identifier = ?");
    q.bind(1, identifier);
    if (q.step() && seen.insert(q.integer(0)).second) {
      auto position = static_cast<std::uint32_t>(batch->rows.size());
      batch->rows.push_back(q.integer(0));
      assets.push_back(std::make_shared<CatalogAsset>(batch, position, q.text(1)));
    }
  }
  return assets;
}

}  // namespace photos
