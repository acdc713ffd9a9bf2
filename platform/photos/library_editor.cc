/*
 * Keeps a photo library made of a catalog database and a folder of resource files. On import,
 * files are staged, given their stored names, recorded in one transaction and then settled.
 * Removal runs the other way: files are withdrawn, the rows deleted, and the bytes discarded last.
 * LibraryEditor and the imports it starts share one Catalog and take a read or write Session from
 * it for each operation. Changes to assets sit inside a Transaction and count only once commit()
 * is reached, so an early return or an exception abandons them. Before a file is moved or deleted
 * it is matched against its record, because a name alone proves nothing.
 */
#include "photolib/library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/photos/albums.h"
#include "platform/photos/authorization.h"
#include "platform/photos/catalog.h"
#include "platform/photos/library_folder.h"
#include "platform/photos/name_folding.h"
#include "platform/photos/preview_cache.h"
#include "platform/photos/resource_staging.h"

namespace photos {
namespace {

// Turns the public identifier into the row id that the other statements use as their key. An
// unknown identifier gives nullopt, which callers turn into false or an early return before they
// commit.
std::optional<std::int64_t> assetRow(Session& session, const std::string& identifier) {
  Statement q = session.prepare("SELECT id FROM assets WHERE identifier = ?");
  q.bind(1, identifier);
  if (!q.step()) return std::nullopt;
  return q.integer(0);
}

// A resource file as the catalog records it, with the identity of the file in the library
// that holds those bytes, where one does.
struct RecordedFile {
  std::string storedName;
  bool local = true;
  std::optional<support::FileIdentity> identity;
  // Means something only while identity is set; when no file was found it just holds the last
  // place tried.
  bool inCloud = false;  // where that file is: a failed offload may have moved it already
};

// The asset's files, each found in the library as the catalog records it: a name alone may
// hold another file by now. Column positions as the statement numbers them.
// NOLINTBEGIN(readability-magic-numbers)
std::vector<RecordedFile> recordedFiles(Session& session, const std::string& folder,
                                        std::int64_t row) {
  Statement q = session.prepare(
      "SELECT stored_name, local, size, ifnull(sha256, ''), ifnull(device, 0), ifnull(inode, 0),"
      " device IS NOT NULL AND inode IS NOT NULL FROM resources WHERE asset_id = ?");
  q.bind(1, row);
  std::vector<RecordedFile> files;
  while (q.step()) {
    RecordedFile file{q.text(0), q.integer(1) != 0, std::nullopt, false};
    std::optional<support::FileIdentity> recorded;
    // Device and inode count only as a pair. The null check is a column of its own because ifnull
    // turns a missing number into 0, which would otherwise look like a recorded value.
    if (q.integer(6) != 0)
      recorded = support::FileIdentity{static_cast<std::uint64_t>(q.integer(4)),
                                       static_cast<std::uint64_t>(q.integer(5))};
    // The place the catalog names is tried first, then the other one. With local true the values
    // of cloud are false, then true, so resources/ comes before cloud/. The second try finds files
    // that an interrupted offload moved without updating the row.
    for (bool cloud : {!file.local, file.local}) {
      file.identity =
          recordedFile(folder, file.storedName, cloud, {recorded, q.integer(2), q.text(3)});
      file.inCloud = cloud;
      if (file.identity) break;
    }
    // A resource whose file was not found is kept with an empty identity, so that removal can
    // still drop its preview and offload can tell it is missing.
    files.push_back(std::move(file));
  }
  return files;
}
// NOLINTEND(readability-magic-numbers)

bool resourceNamed(const std::string& folder, const std::string& storedName) {
  // lstat does not follow links, so even a dangling link counts as something holding the name.
  struct stat st;
  return ::lstat(localResourcePath(folder, storedName).c_str(), &st) == 0;
}

// Called inside the caller's open transaction, so the new date is kept or abandoned together with
// the change it belongs to.
void stampModification(Session& session, std::int64_t row) {
  session.prepare("UPDATE assets SET modification_date = ? WHERE id = ?")
      .bind(1, currentTime())
      .bind(2, row)
      .run();
}

// Parameter positions as the statements number them.
// NOLINTBEGIN(readability-magic-numbers)
// Returns the modification date it recorded.
Seconds insertAsset(Session& session, const std::string& identifier, const NewAsset& asset,
                    const std::vector<StagedFile>& files) {
  // The time is taken once and used for both the row and the return value, so what the import
  // reports equals what the catalog stores.
  Seconds modified = currentTime();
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
      .bind(8, modified)
      .run();
  // Must be read before the loop below, since each resource insert replaces the last inserted row
  // id.
  std::int64_t row = session.lastInsertRowid();
  // Resource i is paired with files[i], so files needs at least as many entries as there are
  // resources, in the same order. The index is stored as position, which later listings sort by.
  // Device and inode are unsigned and go in as signed 64-bit values; recordedFiles casts them
  // back, so a number above the signed range survives the round trip.
  for (std::size_t i = 0; i < asset.resources.size(); ++i) {
    session
        .prepare(
            "INSERT INTO resources(asset_id, position, type, original_filename, stored_name,"
            " size, local, sha256, folded_name, device, inode)"
            " VALUES(?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?)")
        .bind(1, row)
        .bind(2, static_cast<std::int64_t>(i))
        .bind(3, std::int64_t{static_cast<int>(asset.resources[i].type)})
        .bind(4, asset.resources[i].originalFilename)
        .bind(5, files[i].storedName)
        .bind(6, static_cast<std::int64_t>(files[i].size))
        .bind(7, files[i].sha256)
        .bind(8, foldedName(asset.resources[i].originalFilename))
        .bind(9, static_cast<std::int64_t>(files[i].device))
        .bind(10, static_cast<std::int64_t>(files[i].inode))
        .run();
  }
  return modified;
}
// NOLINTEND(readability-magic-numbers)

// The digest of a stored file, for a resource recorded before digests were kept.
std::optional<std::string> digestOfStoredFile(const std::string& folder,
                                              const std::string& storedName, bool local) {
  std::string path =
      local ? localResourcePath(folder, storedName) : cloudResourcePath(folder, storedName);
  // O_NONBLOCK keeps the open from waiting on a pipe with no writer, and O_NOFOLLOW refuses a link
  // in the last part of the path. The type is then checked on the open descriptor, so the file
  // checked is the file hashed.
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return sha256OfFile(fd.get());
}

// The asset holding a resource with this name and digest. Digests missing from resources
// of older catalogs are computed and kept when fillDigests (the writing thread's check),
// and skipped otherwise.
std::optional<std::string> findDuplicate(Session& session, const std::string& folder,
                                         const std::string& name, const std::string& sha256,
                                         bool fillDigests) {
  struct Candidate {
    std::int64_t row;
    std::string identifier, storedName, sha256;
    bool local;
  };
  // The candidates are read to the end and the query is closed before the loop, because the loop
  // may update the same resources table.
  std::vector<Candidate> candidates;
  {
    Statement q = session.prepare(
        "SELECT resources.id, identifier, stored_name, ifnull(sha256, ''), local"
        " FROM resources JOIN assets ON assets.id = resources.asset_id"
        " WHERE original_filename = ? ORDER BY resources.id");
    q.bind(1, name);
    while (q.step())
      candidates.push_back({q.integer(0), q.text(1), q.text(2), q.text(3), q.integer(4) != 0});
  }
  for (Candidate& c : candidates) {
    // An empty digest stands for one the catalog does not have. If it cannot be computed either,
    // because the file is gone or not a regular file, the candidate is passed over and not taken
    // for a duplicate.
    if (c.sha256.empty()) {
      if (!fillDigests) continue;
      auto digest = digestOfStoredFile(folder, c.storedName, c.local);
      if (!digest) continue;
      c.sha256 = *digest;
      // Kept even when this digest turns out not to match, so the file need not be hashed again
      // next time. It lasts only if the caller's transaction commits.
      session.prepare("UPDATE resources SET sha256 = ? WHERE id = ?")
          .bind(1, c.sha256)
          .bind(2, c.row)
          .run();
    }
    // Candidates come in resource id order, so among several matches the lowest id decides which
    // asset is returned.
    if (c.sha256 == sha256) return c.identifier;
  }
  return std::nullopt;
}

// Tells the sweep whether a name left in the folder belongs to a recorded resource.
bool storedNameRecorded(Session& session, const std::string& storedName) {
  Statement q = session.prepare("SELECT 1 FROM resources WHERE stored_name = ?");
  q.bind(1, storedName);
  return q.step();
}

}  // namespace

namespace {

// resources/ locked for changing its files, with what interrupted changes left cleared up
// when no other import or removal is running.
ResourceStage openStage(Catalog& catalog) {
  // The sweep asks about one stored name at a time, and each question opens a write session that
  // ends with the call. The stage is therefore opened before the caller takes a session of its
  // own.
  ResourceStage stage(catalog.folder());
  stage.sweep([&catalog](const std::string& storedName) {
    Session session = catalog.write();
    return storedNameRecorded(session, storedName);
  });
  return stage;
}

}  // namespace

// With lookOnly there is no stage, and stage(), commit() and a discard() of any files must not be
// called, as they use stage_ unchecked. The lookups still work, through a read session, and answer
// that nothing is known when there is no catalog. stage_ is built from catalog_ and not from the
// parameter, which has been moved from by then.
LibraryImport::LibraryImport(std::shared_ptr<Catalog> catalog, bool lookOnly)
    : catalog_(std::move(catalog)),
      stage_(lookOnly ? nullptr : std::make_unique<ResourceStage>(openStage(*catalog_))) {
  Session session = stage_ ? catalog_->write() : catalog_->read();
  if (!session.present()) return;
  // Remembers the highest asset id before this import adds anything, 0 for an empty table.
  // photoWithContent uses it to leave out assets recorded later.
  Statement q = session.prepare("SELECT ifnull(max(id), 0) FROM assets");
  if (q.step()) lastAssetBefore_ = q.integer(0);
}

LibraryImport::~LibraryImport() = default;

StagedFile LibraryImport::stage(int source, const std::string& sourceName) const {
  return stage_->stage(source, sourceName);
}

StagedFile LibraryImport::stage(int source, const std::string& sourceName, OwnedFd& copy) const {
  support::UniqueFd staged;
  StagedFile file = stage_->stage(source, sourceName, &staged);
  // release() gives up the descriptor before staged goes out of scope, so it stays open and copy
  // becomes its owner.
  copy.reset(staged.release());
  return file;
}

bool LibraryImport::nameAndSizeKnown(const std::string& originalFilename, long long size) {
  Session session = stage_ ? catalog_->write() : catalog_->read();
  if (!session.present()) return false;
  // Looks at resources in any position of an asset, while commit() compares only an asset's first
  // file. A match is therefore a reason to read the content, not yet a duplicate.
  Statement q =
      session.prepare("SELECT 1 FROM resources WHERE original_filename = ? AND size = ? LIMIT 1");
  q.bind(1, originalFilename).bind(2, static_cast<std::int64_t>(size));
  return q.step();
}

std::optional<std::string> LibraryImport::duplicateOf(const std::string& originalFilename,
                                                      const std::string& sha256) {
  Session session = stage_ ? catalog_->write() : catalog_->read();
  if (!session.present()) return std::nullopt;
  // Passing false skips resources without a digest, so a nullopt here is provisional; commit()
  // repeats the check with true.
  return findDuplicate(session, catalog_->folder(), originalFilename, sha256, false);
}

std::optional<LibraryImport::HeldFile> LibraryImport::photoWithContent(
    const std::string& sha256, const std::string& originalFilename) {
  Session session = stage_ ? catalog_->write() : catalog_->read();
  if (!session.present()) return std::nullopt;
  // Finds the same bytes under a different name, among resources of type 1 or 4 only. A resource
  // with no recorded digest cannot match, since comparing null with a value is not true in SQL. If
  // lastAssetBefore_ is 20, an asset with id 21 is left out even when its content matches.
  Statement q = session.prepare(
      "SELECT identifier, original_filename FROM resources"
      " JOIN assets ON assets.id = resources.asset_id"
      " WHERE sha256 = ? AND original_filename != ? AND resources.type IN (1, 4)"
      " AND assets.id <= ? ORDER BY resources.id LIMIT 1");
  q.bind(1, sha256).bind(2, originalFilename).bind(3, lastAssetBefore_);
  if (!q.step()) return std::nullopt;
  return HeldFile{q.text(0), q.text(1)};
}

// Gives one outcome for each entry of the batch, at the same index; the last loop relies on this
// to pair files with outcomes. Each entry's files must line up with its asset's resources.
std::vector<LibraryImport::Outcome> LibraryImport::commit(const std::vector<Pending>& batch) {
  std::vector<Outcome> outcomes;
  try {
    // Names are given before the transaction opens, so a committed row does not refer to a file
    // still waiting for its name.
    for (const Pending& pending : batch)
      for (const StagedFile& file : pending.files) stage_->link(file);
    stage_->syncNames();
    Session session = catalog_->write();
    Transaction change(session);
    for (const Pending& pending : batch) {
      Outcome outcome;
      // Only the first file is compared, under the first resource's name; an asset of two files is
      // a duplicate when the first one matches, whatever the second holds.
      if (pending.refuseDuplicate && !pending.files.empty()) {
        const std::string& name = pending.asset.resources.front().originalFilename;
        // Runs inside the transaction and so sees rows inserted earlier in this loop. If two
        // entries carry the same name and digest, the first is inserted and the second gets the
        // first one's new identifier, marked as a duplicate.
        if (auto existing = findDuplicate(session, catalog_->folder(), name,
                                          pending.files.front().sha256, true)) {
          outcomes.push_back({*existing, true});
          continue;
        }
      }
      outcome.identifier = newAssetIdentifier();
      outcome.modificationDate =
          insertAsset(session, outcome.identifier, pending.asset, pending.files);
      outcomes.push_back(outcome);
    }
    change.commit();
  } catch (...) {
    // The transaction and session belong to the try block and have ended by now, so the files go
    // after the rows were abandoned. The whole batch is discarded, including entries that were
    // already inserted.
    for (const Pending& pending : batch) discard(pending.files);
    throw;
  }
  // Reached only after the commit. Files of duplicates have no row and are discarded; the others
  // are now recorded and can be settled.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    for (const StagedFile& file : batch[i].files) {
      if (outcomes[i].duplicate)
        stage_->discard(file);
      else
        stage_->settle(file);
    }
  }
  return outcomes;
}

void LibraryImport::discard(const std::vector<StagedFile>& files) const {
  for (const StagedFile& file : files) stage_->discard(file);
}

Seconds currentTime() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

std::string newAssetIdentifier() {
  uuid_t id;
  uuid_generate_random(id);
  // Sized by a sample in the same form: 36 characters and the closing null, the 37 bytes that
  // uuid_unparse_upper writes. With the suffix the identifier is 43 characters long.
  char text[sizeof "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"];
  uuid_unparse_upper(id, text);
  return std::string(text) + "/L0/001";
}

LibraryEditor::LibraryEditor(std::string folder)
    : catalog_(std::make_shared<Catalog>(std::move(folder))) {}

const std::string& LibraryEditor::folder() const { return catalog_->folder(); }

void LibraryEditor::create() {
  makeLibraryFolder(catalog_->folder());
  // The session is dropped at once; it is opened only so that the catalog comes into being. The
  // folder has to be there first.
  catalog_->write();
}

bool LibraryEditor::exists() { return catalog_->read().present(); }

std::unique_ptr<LibraryImport> LibraryEditor::beginImport() {
  return std::make_unique<LibraryImport>(catalog_, false);
}

std::unique_ptr<LibraryImport> LibraryEditor::beginLookingOnly() {
  return std::make_unique<LibraryImport>(catalog_, true);
}

std::vector<std::string> LibraryEditor::addAssets(const std::vector<NewAsset>& assets) {
  std::unique_ptr<LibraryImport> import = beginImport();
  std::vector<LibraryImport::Pending> batch;
  try {
    for (const NewAsset& asset : assets) {
      // The entry joins the batch before its files are staged, so the catch block also discards
      // the files of an asset that failed half-way. With refuseDuplicate false, each asset gets a
      // new identifier even if its content is already there.
      batch.push_back({asset, {}, false});
      for (const NewResource& resource : asset.resources) {
        // O_NONBLOCK keeps a pipe given as source from blocking the open; the check on the
        // descriptor then refuses whatever is not a regular file.
        support::UniqueFd in(
            ::open(resource.sourcePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!in)
          throw CatalogError("Cannot read " + resource.sourcePath + ": " + std::strerror(errno) +
                             ".");
        struct stat st;
        if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
          throw CatalogError("Cannot import " + resource.sourcePath +
                             ": it is not a regular file.");
        batch.back().files.push_back(import->stage(in.get(), resource.sourcePath));
      }
    }
  } catch (...) {
    for (const auto& pending : batch) import->discard(pending.files);
    throw;
  }
  std::vector<std::string> identifiers;
  // Stays outside the try block above because commit() discards the batch itself when it throws.
  for (const auto& outcome : import->commit(batch)) identifiers.push_back(outcome.identifier);
  return identifiers;
}

std::string LibraryEditor::addAsset(const NewAsset& asset) { return addAssets({asset}).front(); }

bool LibraryEditor::setFavorite(const std::string& identifier, bool favorite) {
  Session session = catalog_->write();
  Transaction change(session);
  auto row = assetRow(session, identifier);
  if (!row) return false;
  // The modification date is stamped even if the flag already had this value.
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

// removeAll returns the identifier it did not know, so an empty result means the asset was
// removed.
bool LibraryEditor::remove(const std::string& identifier) { return !removeAll({identifier}); }

// Removes the listed assets together or none of them: the first unknown identifier is returned
// before any file or row is touched. The stage stays open to the end, covering both the withdrawal
// and the final discard.
std::optional<std::string> LibraryEditor::removeAll(const std::vector<std::string>& identifiers) {
  ResourceStage stage = openStage(*catalog_);
  std::vector<RecordedFile> files;
  {
    Session session = catalog_->write();
    Transaction change(session);
    std::vector<std::int64_t> rows;
    for (const std::string& identifier : identifiers) {
      auto row = assetRow(session, identifier);
      if (!row) return identifier;
      // An identifier given twice is handled once; otherwise its files would be listed, withdrawn
      // and discarded a second time.
      if (std::find(rows.begin(), rows.end(), *row) != rows.end()) continue;
      rows.push_back(*row);
      for (RecordedFile& file : recordedFiles(session, catalog_->folder(), *row))
        files.push_back(std::move(file));
    }
    // Staged again before the records go, so a kill in between leaves nothing behind
    // that the next sweep cannot tell apart.
    std::vector<const RecordedFile*> withdrawn;
    try {
      // Only files found in resources/ are withdrawn, and only those where that succeeded are
      // remembered for restoring. The list points into files, which must not grow from here on.
      for (const RecordedFile& file : files)
        if (file.identity && !file.inCloud && stage.withdraw(file.storedName, *file.identity))
          withdrawn.push_back(&file);
      for (std::int64_t row : rows)
        session.prepare("DELETE FROM assets WHERE id = ?").bind(1, row).run();
      change.commit();
    } catch (...) {
      // The records stay when the change fails, so the withdrawn files get their stored names back
      // and the catalog's entries remain readable.
      for (const RecordedFile* file : withdrawn) stage.restore(file->storedName, *file->identity);
      throw;
    }
  }
  // The files go only once the catalog no longer points at them.
  for (const RecordedFile& file : files) {
    // A file with no identity could not be shown to be the recorded one and is left alone. Its
    // preview is removed all the same, since no record uses it any more.
    if (file.identity && file.inCloud)
      removeResourceFile(catalog_->folder(), file.storedName, true, *file.identity);
    else if (file.identity)
      stage.discard({file.storedName, 0, {}, file.identity->device, file.identity->inode});
    removePreview(catalog_->folder(), file.storedName);
  }
  return std::nullopt;
}

std::vector<std::string> LibraryEditor::identifiersStartingWith(const std::string& prefix,
                                                                std::size_t limit) {
  Session session = catalog_->read();
  std::vector<std::string> found;
  if (!session.present()) return found;
  // LIKE with every wildcard of the prefix escaped: ASCII letters match in either case.
  std::string pattern;
  // The backslash is escaped too, as it is the escape character itself. The prefix a_b becomes
  // a\_b% and so does not match axb; an empty prefix becomes % and matches each identifier.
  for (char c : prefix) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  Statement q = session.prepare(
      "SELECT identifier FROM assets WHERE identifier LIKE ? ESCAPE '\\' ORDER BY identifier"
      " LIMIT ?");
  // A limit too large for the signed type turns negative, which SQLite takes as no limit.
  q.bind(1, pattern + "%").bind(2, static_cast<std::int64_t>(limit));
  while (q.step()) found.push_back(q.text(0));
  return found;
}

bool LibraryEditor::offload(const std::string& identifier) {
  Session session = catalog_->write();
  Transaction change(session);
  auto row = assetRow(session, identifier);
  if (!row) return false;
  // Bytes are moved, never dropped: after a failure half-way some files already sit in
  // cloud/ while still marked local, and reads of them fail instead of returning nothing.
  // A missing file is left as it is.
  for (const RecordedFile& file : recordedFiles(session, catalog_->folder(), *row)) {
    // A file already in cloud/ needs no move, so repeating an offload that failed half-way
    // finishes it. If something else holds the recorded name in resources/, the call throws before
    // the rows are marked.
    if (file.identity && !file.inCloud)
      moveToCloud(catalog_->folder(), file.storedName, *file.identity);
    else if (!file.identity && file.local && resourceNamed(catalog_->folder(), file.storedName))
      throw CatalogError("Cannot offload " +
                         localResourcePath(catalog_->folder(), file.storedName) +
                         ": it is not the file the library recorded.");
  }
  session.prepare("UPDATE resources SET local = 0 WHERE asset_id = ?").bind(1, *row).run();
  change.commit();
  return true;
}

std::optional<std::string> LibraryEditor::pick(const std::vector<std::string>& identifiers) {
  Session session = catalog_->write();
  Transaction change(session);
  for (const std::string& identifier : identifiers) {
    auto row = assetRow(session, identifier);
    // Assets marked earlier in the loop are abandoned with the transaction: for a known A followed
    // by an unknown B, B is returned and A stays unpicked.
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

// Column positions as the statement numbers them.
// NOLINTBEGIN(readability-magic-numbers)
std::vector<AssetListing> LibraryEditor::listAssets() {
  Session session = catalog_->read();
  std::vector<AssetListing> list;
  if (!session.present()) return list;
  Statement q = session.prepare(
      "SELECT assets.id, identifier, media_type, favorite, creation_date, modification_date,"
      " resources.type, resources.original_filename, resources.local, media_subtypes"
      " FROM assets LEFT JOIN resources ON resources.asset_id = assets.id"
      " ORDER BY assets.id, resources.position");
  // No asset has been seen yet. Rows of one asset are adjacent thanks to the sort order, so a
  // changed id starts a new listing. If asset 7 has two resources and asset 9 none, the rows 7, 7,
  // 9 give two listings with two and zero resources.
  std::int64_t current = -1;
  while (q.step()) {
    if (q.integer(0) != current) {
      current = q.integer(0);
      list.push_back({q.text(1),
                      static_cast<MediaType>(q.integer(2)),
                      static_cast<std::uint32_t>(q.integer(9)),
                      q.integer(3) != 0,
                      q.optionalReal(4),
                      q.optionalReal(5),
                      {}});
    }
    // The left join keeps an asset without resources as a single row with null resource columns;
    // its type reads as 0 and nothing is added.
    if (q.integer(6) != 0)
      list.back().resources.push_back(
          {static_cast<ResourceType>(q.integer(6)), q.text(7), q.integer(8) != 0});
  }
  return list;
}
// NOLINTEND(readability-magic-numbers)

std::vector<AlbumListing> LibraryEditor::albums() { return listAlbums(*catalog_); }

// An asset without resources gives an empty list, not nullopt. The path follows the catalog's
// local flag and the disk is not consulted, so the file may be missing when the caller opens it.
std::optional<std::vector<StoredResource>> LibraryEditor::storedResources(
    const std::string& identifier) {
  Session session = catalog_->read();
  if (!session.present()) return std::nullopt;
  auto row = assetRow(session, identifier);
  if (!row) return std::nullopt;
  Statement q = session.prepare(
      "SELECT type, original_filename, stored_name, local FROM resources"
      " WHERE asset_id = ? ORDER BY position");
  q.bind(1, *row);
  std::vector<StoredResource> list;
  while (q.step()) {
    bool local = q.integer(3) != 0;
    std::string stored = q.text(2);
    list.push_back({static_cast<ResourceType>(q.integer(0)), q.text(1),
                    local ? localResourcePath(catalog_->folder(), stored)
                          : cloudResourcePath(catalog_->folder(), stored),
                    local});
  }
  return list;
}

}  // namespace photos
