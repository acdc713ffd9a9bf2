/*
 * Writes albums into the catalog and reads them back with their assets in order. An album row goes
 * in first, because its new id keys the membership rows that follow with positions counted from 0.
 * Everything is written in one transaction, and listing rebuilds the order from those positions.
 */
#include "platform/photos/albums.h"

namespace photos {

bool createAlbumWithAssets(Catalog& catalog, const std::string& title,
                           const std::vector<std::int64_t>& assetRows) {
  try {
    Session session = catalog.write();
    Transaction change(session);
    session.prepare("INSERT INTO albums(title) VALUES(?)").bind(1, title).run();
    std::int64_t album = session.lastInsertRowid();
    std::int64_t position = 0;
    for (std::int64_t row : assetRows) {
      Statement exists = session.prepare("SELECT 1 FROM assets WHERE id = ?");
      exists.bind(1, row);
      // One missing asset abandons the whole album, including the rows already inserted.
      if (!exists.step()) return false;  // rolled back by the transaction
      session.prepare("INSERT INTO album_assets(album_id, position, asset_id) VALUES(?, ?, ?)")
          .bind(1, album)
          .bind(2, position++)
          .bind(3, row)
          .run();
    }
    change.commit();
    return true;
  } catch (const CatalogError&) {
    return false;
  }
}

std::vector<AlbumListing> listAlbums(Catalog& catalog) {
  Session session = catalog.read();
  std::vector<AlbumListing> albums;
  if (!session.present()) return albums;
  // The left joins keep albums without assets, and the ordering puts each album's rows next to
  // each other.
  Statement q = session.prepare(
      "SELECT albums.id, albums.title, assets.identifier FROM albums"
      " LEFT JOIN album_assets ON album_assets.album_id = albums.id"
      " LEFT JOIN assets ON assets.id = album_assets.asset_id"
      " ORDER BY albums.id, album_assets.position");
  std::int64_t current = -1;
  while (q.step()) {
    // A new id opens a new listing; rows with the same id add to the last one.
    if (q.integer(0) != current) {
      current = q.integer(0);
      albums.push_back({q.text(1), {}});
    }
    std::string identifier = q.text(2);
    if (!identifier.empty()) albums.back().assetIdentifiers.push_back(identifier);
  }
  return albums;
}

}  // namespace photos
