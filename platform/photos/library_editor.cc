#include "platform/photos/library_editor.h"

#include <uuid/uuid.h>

#include <chrono>

#include "platform/photos/authorization.h"
#include "platform/photos/library_folder.h"

namespace photos {
namespace {

struct StoredFile {
  std::string storedName;
  long long size;
};

std::optional<std::int64_t> assetRow(Session& session, const std::string& identifier) {
  Statement q = session.prepare("SELECT id FROM assets WHERE identifier = ?");
  q.bind(1, identifier);
  if (!q.step()) return std::nullopt;
  return q.integer(0);
}

std::vector<std::string> storedNames(Session& session, std::int64_t row) {
  Statement q = session.prepare("SELECT stored_name FROM resources WHERE asset_id = ?");
  q.bind(1, row);
  std::vector<std::string> names;
  while (q.step()) names.push_back(q.text(0));
  return names;
}

void stampModification(Session& session, std::int64_t row) {
  session.prepare("UPDATE assets SET modification_date = ? WHERE id = ?")
      .bind(1, currentTime())
      .bind(2, row)
      .run();
}

void insertAsset(Session& session, const std::string& identifier, const NewAsset& asset,
                 const std::vector<StoredFile>& files) {
  session
      .prepare(
          "INSERT INTO assets(identifier, media_type, media_subtypes, pixel_width,"
          " pixel_height, favorite, creation_date, modification_date)"
          " VALUES(?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(1, identifier)
      .bind(2, std::int64_t{static_cast<int>(asset.mediaType)})
      .bind(3, std::int64_t{asset.mediaSubtypes})
      .bind(4, asset.pixelWidth)
      .bind(5, asset.pixelHeight)
      .bind(6, std::int64_t{asset.favorite ? 1 : 0})
      .bind(7, asset.creationDate)
      .bind(8, currentTime())
      .run();
  std::int64_t row = session.lastInsertRowid();
  for (std::size_t i = 0; i < asset.resources.size(); ++i) {
    session
        .prepare(
            "INSERT INTO resources(asset_id, position, type, original_filename, stored_name,"
            " size, local) VALUES(?, ?, ?, ?, ?, ?, 1)")
        .bind(1, row)
        .bind(2, static_cast<std::int64_t>(i))
        .bind(3, std::int64_t{static_cast<int>(asset.resources[i].type)})
        .bind(4, asset.resources[i].originalFilename)
        .bind(5, files[i].storedName)
        .bind(6, static_cast<std::int64_t>(files[i].size))
        .run();
  }
}

}  // namespace

Seconds currentTime() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

std::string newAssetIdentifier() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  return std::string(text) + "/L0/001";
}

LibraryEditor::LibraryEditor(std::string folder)
    : catalog_(std::make_shared<Catalog>(std::move(folder))) {}

void LibraryEditor::create() {
  makeLibraryFolder(catalog_->folder());
  catalog_->write();
}

std::vector<std::string> LibraryEditor::addAssets(const std::vector<NewAsset>& assets) {
  const std::string& folder = catalog_->folder();
  std::vector<std::vector<StoredFile>> files;
  auto removeCopies = [&] {
    for (const auto& list : files)
      for (const StoredFile& f : list) removeResourceFile(folder, f.storedName);
  };
  std::vector<std::string> identifiers;
  try {
    makeLibraryFolder(folder);
    for (const NewAsset& asset : assets) {
      files.emplace_back();
      for (const NewResource& resource : asset.resources) {
        std::string name = newStoredName();
        long long size = copyIntoLibrary(folder, resource.sourcePath, name);
        files.back().push_back({name, size});
      }
    }
    syncResources(folder);
    Session session = catalog_->write();
    Transaction change(session);
    for (std::size_t i = 0; i < assets.size(); ++i) {
      identifiers.push_back(newAssetIdentifier());
      insertAsset(session, identifiers.back(), assets[i], files[i]);
    }
    change.commit();
  } catch (...) {
    removeCopies();
    throw;
  }
  return identifiers;
}

std::string LibraryEditor::addAsset(const NewAsset& asset) { return addAssets({asset}).front(); }

bool LibraryEditor::setFavorite(const std::string& identifier, bool favorite) {
  Session session = catalog_->write();
  Transaction change(session);
  auto row = assetRow(session, identifier);
  if (!row) return false;
  session.prepare("UPDATE assets SET favorite = ? WHERE id = ?")
      .bind(1, std::int64_t{favorite ? 1 : 0})
      .bind(2, *row)
      .run();
  stampModification(session, *row);
  change.commit();
  return true;
}

bool LibraryEditor::touch(const std::string& identifier) {
  Session session = catalog_->write();
  Transaction change(session);
  auto row = assetRow(session, identifier);
  if (!row) return false;
  stampModification(session, *row);
  change.commit();
  return true;
}

bool LibraryEditor::remove(const std::string& identifier) {
  std::vector<std::string> names;
  {
    Session session = catalog_->write();
    Transaction change(session);
    auto row = assetRow(session, identifier);
    if (!row) return false;
    names = storedNames(session, *row);
    session.prepare("DELETE FROM assets WHERE id = ?").bind(1, *row).run();
    change.commit();
  }
  // The files go only once the catalog no longer points at them.
  for (const std::string& name : names) removeResourceFile(catalog_->folder(), name);
  return true;
}

bool LibraryEditor::offload(const std::string& identifier) {
  Session session = catalog_->write();
  Transaction change(session);
  auto row = assetRow(session, identifier);
  if (!row) return false;
  // Bytes are moved, never dropped: after a failure half-way some files already sit in
  // cloud/ while still marked local, and reads of them fail instead of returning nothing.
  for (const std::string& name : storedNames(session, *row)) moveToCloud(catalog_->folder(), name);
  session.prepare("UPDATE resources SET local = 0 WHERE asset_id = ?").bind(1, *row).run();
  change.commit();
  return true;
}

std::optional<std::string> LibraryEditor::pick(const std::vector<std::string>& identifiers) {
  Session session = catalog_->write();
  Transaction change(session);
  for (const std::string& identifier : identifiers) {
    auto row = assetRow(session, identifier);
    if (!row) return identifier;
    session.prepare("UPDATE assets SET picked = 1 WHERE id = ?").bind(1, *row).run();
  }
  change.commit();
  return std::nullopt;
}

void LibraryEditor::setAuthorizationStatus(AuthorizationStatus status) {
  writeAuthorizationStatus(*catalog_, status);
}

void LibraryEditor::setPromptAnswer(AuthorizationStatus answer) {
  writePromptAnswer(*catalog_, answer);
}

std::vector<AssetListing> LibraryEditor::listAssets() {
  Session session = catalog_->read();
  std::vector<AssetListing> list;
  if (!session.present()) return list;
  Statement q = session.prepare(
      "SELECT assets.id, identifier, media_type, favorite, creation_date, modification_date,"
      " resources.type, resources.original_filename, resources.local"
      " FROM assets LEFT JOIN resources ON resources.asset_id = assets.id"
      " ORDER BY assets.id, resources.position");
  std::int64_t current = -1;
  while (q.step()) {
    if (q.integer(0) != current) {
      current = q.integer(0);
      list.push_back({q.text(1),
                      static_cast<MediaType>(q.integer(2)),
                      q.integer(3) != 0,
                      q.optionalReal(4),
                      q.optionalReal(5),
                      {}});
    }
    if (q.integer(6) != 0)
      list.back().resources.push_back(
          {static_cast<ResourceType>(q.integer(6)), q.text(7), q.integer(8) != 0});
  }
  return list;
}

std::vector<AlbumListing> LibraryEditor::albums() { return listAlbums(*catalog_); }

}  // namespace photos
