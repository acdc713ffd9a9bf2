#include "platform/photos/catalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/photos/library_folder.h"
#include "platform/photos/name_folding.h"
#include "platform/support/unique_fd.h"
#include "platform/support/write_all.h"

namespace photos {
namespace {

// Between two looks at a lock held by another process.
constexpr std::chrono::milliseconds kLockPollInterval{10};
constexpr unsigned kLowNibble = 0x0f;
// An extended SQLite result code carries its primary code in the low byte.
constexpr int kPrimaryResultCode = 0xff;

const char* const schemaSql = R"sql(
CREATE TABLE IF NOT EXISTS settings(
  key TEXT PRIMARY KEY,
  value INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS assets(
  id INTEGER PRIMARY KEY,
  identifier TEXT NOT NULL UNIQUE,
  media_type INTEGER NOT NULL,
  media_subtypes INTEGER NOT NULL DEFAULT 0,
  pixel_width INTEGER NOT NULL DEFAULT 0,
  pixel_height INTEGER NOT NULL DEFAULT 0,
  favorite INTEGER NOT NULL DEFAULT 0,
  creation_date REAL,
  modification_date REAL,
  picked INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS assets_by_date
  ON assets(media_type, creation_date DESC, id);
CREATE INDEX IF NOT EXISTS assets_by_favorite_and_date
  ON assets(media_type, favorite, creation_date DESC, id);
CREATE TABLE IF NOT EXISTS resources(
  id INTEGER PRIMARY KEY,
  asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  type INTEGER NOT NULL,
  original_filename TEXT NOT NULL,
  stored_name TEXT NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  local INTEGER NOT NULL DEFAULT 1,
  sha256 TEXT,
  folded_name TEXT NOT NULL,
  device INTEGER,
  inode INTEGER,
  UNIQUE(asset_id, position)
);
CREATE INDEX IF NOT EXISTS resources_by_name_and_size ON resources(original_filename, size);
CREATE INDEX IF NOT EXISTS resources_by_folded_name ON resources(folded_name, asset_id);
CREATE INDEX IF NOT EXISTS resources_by_digest ON resources(sha256);
CREATE TABLE IF NOT EXISTS albums(
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS album_assets(
  album_id INTEGER NOT NULL REFERENCES albums(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  PRIMARY KEY(album_id, position)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS album_assets_by_asset ON album_assets(asset_id);
)sql";

// The steps from an older schema to the current one. Each only adds what readers of the
// older schema never look at, so galleryscout reads old and new catalogs alike. Resource
// digests are filled in when first needed (duplicate checks), not here; folded names are
// filled in at once, since every name search needs them.
std::string upgradeSql(int fromVersion) {
  std::string sql;
  if (fromVersion < 2) sql += "ALTER TABLE resources ADD COLUMN sha256 TEXT;";
  if (fromVersion < 3)
    sql +=
        "ALTER TABLE resources ADD COLUMN folded_name TEXT NOT NULL DEFAULT '';"
        "UPDATE resources SET folded_name = folded_name(original_filename);"
        "DROP INDEX IF EXISTS resources_by_name;"
        "CREATE INDEX IF NOT EXISTS resources_by_name_and_size"
        "  ON resources(original_filename, size);"
        "CREATE INDEX IF NOT EXISTS resources_by_folded_name ON resources(folded_name, asset_id);";
  // Renamed copies are found by their digest.
  if (fromVersion < 4)
    sql += "CREATE INDEX IF NOT EXISTS resources_by_digest ON resources(sha256);";
  // The stored file's device and inode, known for files imported from now on.
  constexpr int kFileIdentityVersion = 5;
  if (fromVersion < kFileIdentityVersion)
    sql +=
        "ALTER TABLE resources ADD COLUMN device INTEGER;"
        "ALTER TABLE resources ADD COLUMN inode INTEGER;";
  return sql;
}

// SQLite removes the catalog's -wal and -shm files by name when its last connection closes,
// and by then the names may hold another file: they are kept instead, the WAL emptied.
void keepSideFiles(sqlite3* db) {
  int keep = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  sqlite3_exec(db, "PRAGMA journal_size_limit = 0", nullptr, nullptr, nullptr);
}

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw CatalogError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory") + ".");
}

// The folder with every symbolic link on the way resolved: links in the user's own path to
// the library (a data folder on another disk) are followed; links inside it are not.
// Empty when the folder does not exist.
std::string resolvedFolder(const std::string& folder) {
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (!resolved) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    throw CatalogError("The photo library at " + folder +
                       " cannot be opened: " + std::strerror(errno) + ".");
  }
  std::string path(resolved);
  std::free(resolved);
  return path;
}

// A URI for SQLite: every byte outside the unreserved set is percent-encoded, so a folder
// name with "?", "#" or "%" stays a name.
std::string fileUri(const std::string& path, const char* options) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & kLowNibble];
    }
  }
  if (options && *options) uri += std::string("?") + options;
  return uri;
}

// Failures that opening read-only may get past: a read-only volume or folder (no -shm
// file can be made), a full disk. A lock (SQLITE_BUSY) is not one of them.
bool readOnlyMayHelp(int rc) {
  switch (rc & kPrimaryResultCode) {
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_PERM:
      return true;
    default:
      return false;
  }
}

// Room SQLite needs beside a copy for its -shm file: 32 KiB per 4096 WAL frames, and more.
constexpr off_t kShmAllowance = 1 << 20;
constexpr std::size_t kCopyChunk = 1 << 18;
constexpr mode_t kPrivateFile = 0600;

// A regular file opened for reading without following a link or waiting on a FIFO.
support::UniqueFd openRegular(const std::string& path, struct stat& st) {
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
  return fd;
}

bool copyInto(int from, int folder, const char* name) {
  support::UniqueFd to(
      ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
  if (!to) return false;
  std::string buffer(kCopyChunk, '\0');
  for (off_t offset = 0;;) {
    ssize_t n = ::pread(from, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!support::writeAll(to.get(), buffer.data(), static_cast<std::size_t>(n))) return false;
    offset += n;
  }
}

std::string temporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && dir[0] == '/' ? dir : "/tmp";
}

// A private folder that goes, with what is left in it, when the object goes.
class PrivateFolder {
 public:
  PrivateFolder() {
    std::string pattern = temporaryFolder() + "/photo-catalog-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
    if (!path_.empty()) fd_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  ~PrivateFolder() {
    if (path_.empty()) return;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      ::unlinkat(fd_.get(), (std::string(Catalog::fileName) + suffix).c_str(), 0);
    ::rmdir(path_.c_str());
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  bool made() const { return bool(fd_); }
  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  bool hasRoomFor(off_t bytes) const {
    struct statvfs vfs;
    return ::fstatvfs(fd_.get(), &vfs) == 0 &&
           static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize >=
               static_cast<unsigned long long>(bytes);
  }

 private:
  std::string path_;
  support::UniqueFd fd_;
};

}  // namespace

Statement::~Statement() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "Cannot bind a value");
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) fail(db_, "Cannot bind a value");
  return *this;
}

Statement& Statement::bind(int index, const std::string& value) {
  if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK)
    fail(db_, "Cannot bind a value");
  return *this;
}

Statement& Statement::bind(int index, std::optional<double> value) {
  if (value) return bind(index, *value);
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_, "Cannot bind a value");
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "The photo library catalog cannot be read or changed");
}

void Statement::run() {
  while (step()) {
  }
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::optional<double> Statement::optionalReal(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(stmt_, column);
}

std::string Statement::text(int column) const {
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
           : std::string();
}

Session::Session(Catalog& catalog, std::unique_lock<support::Mutex> lock)
    : catalog_(catalog), lock_(std::move(lock)) {}

bool Session::present() const {
  catalog_.mutex_.assertHeld();
  return catalog_.db_ != nullptr;
}

Statement Session::prepare(const char* sql) {
  catalog_.mutex_.assertHeld();
  sqlite3* db = catalog_.db_;
  auto found = catalog_.statements_.find(sql);
  if (found != catalog_.statements_.end()) return Statement(db, found->second);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
    fail(db, "The photo library catalog cannot be read");
  catalog_.statements_.emplace(sql, stmt);
  return Statement(db, stmt);
}

void Session::exec(const char* sql) {
  catalog_.mutex_.assertHeld();
  if (sqlite3_exec(catalog_.db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    fail(catalog_.db_, "The photo library catalog cannot be changed");
}

std::int64_t Session::lastInsertRowid() const {
  catalog_.mutex_.assertHeld();
  return sqlite3_last_insert_rowid(catalog_.db_);
}

int Session::changes() const {
  catalog_.mutex_.assertHeld();
  return sqlite3_changes(catalog_.db_);
}

bool Session::foldedNamesCurrent() const {
  catalog_.mutex_.assertHeld();
  return catalog_.foldedNamesCurrent_;
}

Transaction::Transaction(Session& session) : session_(session) { session_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (!done_) {
    try {
      session_.exec("ROLLBACK");
    } catch (const CatalogError&) {
      // SQLite already rolled back when the failure was fatal to the transaction.
    }
  }
}

void Transaction::commit() {
  session_.exec("COMMIT");
  done_ = true;
}

Catalog::Catalog(std::string folder, std::chrono::milliseconds lockWait)
    : folder_(std::move(folder)), lockWait_(lockWait) {}

Catalog::~Catalog() {
  support::MutexLock hold(mutex_);
  closeConnection();
}

// The analysis does not follow std::unique_lock, which the session takes over.
Session Catalog::read() {
  std::unique_lock<support::Mutex> lock(mutex_);
  mutex_.assertHeld();
  if (!db_) openExisting();
  return Session(*this, std::move(lock));
}

Session Catalog::write() {
  std::unique_lock<support::Mutex> lock(mutex_);
  mutex_.assertHeld();
  if (!db_) openCreating();
  return Session(*this, std::move(lock));
}

// A catalog that exists is opened read-write when it can be and read-only when it cannot
// (a library on a read-only volume, a full disk). Where SQLite cannot make the -shm file, a
// WAL that holds changes is read from a private copy; only a catalog without one is opened
// "immutable", which ignores any WAL.
bool Catalog::openExisting() {
  const std::string folder = resolvedFolder(folder_);
  if (folder.empty()) return false;
  const std::string path = folder + "/" + fileName;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    throw CatalogError("The photo library at " + folder_ +
                       " cannot be opened: " + std::strerror(errno) + ".");
  }
  // A FIFO would hold the reader for ever; a link would lead out of the library.
  if (!S_ISREG(st.st_mode))
    throw CatalogError("The photo library at " + folder_ +
                       " cannot be opened: its catalog is not a regular file.");
  int rc = openConnection(path, "", SQLITE_OPEN_READWRITE);
  if (rc != SQLITE_OK && readOnlyMayHelp(rc))
    rc = openConnection(path, "mode=ro", SQLITE_OPEN_READONLY);
  if (rc != SQLITE_OK && readOnlyMayHelp(rc)) rc = openPrivateCopy(path);
  if (rc != SQLITE_OK && readOnlyMayHelp(rc))
    rc = openConnection(path, "mode=ro&immutable=1", SQLITE_OPEN_READONLY);
  if (rc != SQLITE_OK)
    throw CatalogError("The photo library at " + folder_ +
                       " cannot be opened: " + sqlite3_errstr(rc) + ".");
  prepareCatalog();
  return true;
}

// A WAL catalog on a read-only volume without its -shm file (copied or backed up while in
// use): SQLite cannot read the WAL in place, and "immutable" would leave out every change
// the WAL holds. A private copy of both files in a temporary folder is read whole instead;
// the copies are unlinked as soon as the connection has them open, so nothing stays behind
// however the process ends. SQLITE_CANTOPEN when there is no WAL to read, so the immutable
// open follows.
int Catalog::openPrivateCopy(const std::string& path) {
  struct stat db, wal;
  support::UniqueFd walFd = openRegular(path + "-wal", wal);
  if (!walFd || wal.st_size == 0) return SQLITE_CANTOPEN;
  support::UniqueFd dbFd = openRegular(path, db);
  if (!dbFd) return SQLITE_CANTOPEN;
  auto unusable = [this](const std::string& why) {
    return CatalogError("The photo library at " + folder_ + " cannot be opened: " + why + ".");
  };
  PrivateFolder copy;
  if (!copy.made())
    throw unusable("its catalog's latest changes can only be read from a copy, and " +
                   temporaryFolder() + " cannot hold one (" + std::strerror(errno) + ")");
  if (!copy.hasRoomFor(db.st_size + wal.st_size + kShmAllowance))
    throw unusable("its catalog's latest changes can only be read from a copy, and " +
                   temporaryFolder() + " has no room for one");
  const std::string name = fileName, walName = name + "-wal";
  if (!copyInto(dbFd.get(), copy.fd(), name.c_str()) ||
      !copyInto(walFd.get(), copy.fd(), walName.c_str()))
    throw unusable("its catalog cannot be copied to " + temporaryFolder() + " (" +
                   std::strerror(errno) + ")");
  return openConnection(copy.path() + "/" + name, "mode=ro", SQLITE_OPEN_READONLY);
}

void Catalog::openCreating() {
  if (openExisting()) return;
  makeLibraryFolder(folder_);
  const std::string path = resolvedFolder(folder_) + "/" + fileName;
  const int rc = openConnection(path, "", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (rc != SQLITE_OK)
    throw CatalogError("The photo library at " + folder_ +
                       " cannot be opened: " + sqlite3_errstr(rc) + ".");
  prepareCatalog();
}

void Catalog::prepareCatalog() {
  try {
    prepareSchema();
  } catch (...) {
    closeConnection();
    throw;
  }
}

// Opens the connection and reads the catalog's header once, which is where a WAL catalog
// on a read-only volume fails; the SQLite result code, and db_ set only on success.
int Catalog::openConnection(const std::string& path, const char* uriOptions, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(fileUri(path, uriOptions).c_str(), &db,
                           flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_URI,
                           nullptr);
  if (rc == SQLITE_OK) rc = addNameFoldingFunction(db);
  if (rc == SQLITE_OK) keepSideFiles(db);
  if (rc == SQLITE_OK) {
    sqlite3_busy_handler(db, waitForLock, this);
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_OK && (flags & SQLITE_OPEN_CREATE)) rc = SQLITE_OK;  // a new, empty file
  }
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    return rc;
  }
  db_ = db;
  return SQLITE_OK;
}

// SQLite's busy handler: true to look at the lock again. SQLite calls it within a step of
// a statement, which only a session makes.
int Catalog::waitForLock(void* self, int attempt) {
  auto& catalog = *static_cast<Catalog*>(self);
  catalog.mutex_.assertHeld();
  const auto now = std::chrono::steady_clock::now();
  if (attempt == 0) {
    if (now < catalog.lockStalledUntil_) return 0;
    catalog.lockWaitStart_ = now;
  }
  if (now - catalog.lockWaitStart_ >= catalog.lockWait_) {
    catalog.lockStalledUntil_ = now + 2 * catalog.lockWait_;
    return 0;
  }
  std::this_thread::sleep_for(kLockPollInterval);
  return 1;
}

int Catalog::storedSchemaVersion() {
  sqlite3_stmt* stmt = nullptr;
  int version = 0;
  if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    version = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  if (version > schemaVersion)
    throw CatalogError("The photo library at " + folder_ +
                       " was made by a newer version of this software.");
  return version;
}

// Brings a new or older catalog to the current schema; refuses one made by a newer version.
void Catalog::prepareSchema() {
  int version = storedSchemaVersion();
  auto exec = [this, db = db_](const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      fail(db, "The photo library at " + folder_ + " cannot be opened");
  };
  exec("PRAGMA foreign_keys = ON");
  const bool readOnly = sqlite3_db_readonly(db_, "main") == 1;
  if (version == schemaVersion) {
    foldedNamesCurrent_ = storedFoldingVersion() == nameFoldingVersion();
    if (foldedNamesCurrent_ || readOnly) return;
    // Failing to refold (a full disk, a lock held long) leaves the names to be folded as
    // each search reads them.
    try {
      changeSchema([this]() REQUIRES(mutex_) { refoldNamesIfStale(); });
      foldedNamesCurrent_ = true;
    } catch (const CatalogError&) {
    }
    return;
  }
  // A reader of a write-protected catalog of an older version still finds every column it
  // reads; only photolib's changes need the newer ones.
  foldedNamesCurrent_ = false;
  if (version > 0 && readOnly) return;
  exec("PRAGMA journal_mode = WAL");
  changeSchema([this]() REQUIRES(mutex_) {
    // Another process may have upgraded the catalog while this one waited for the lock.
    int stored = storedSchemaVersion();
    if (stored < schemaVersion) {
      auto exec = [this, db = db_](const std::string& sql) {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
          fail(db, "The photo library at " + folder_ + " cannot be opened");
      };
      exec(stored == 0 ? schemaSql : upgradeSql(stored));
      exec("PRAGMA user_version = " + std::to_string(schemaVersion));
    }
    refoldNamesIfStale();
  });
  foldedNamesCurrent_ = true;
}

void Catalog::changeSchema(const std::function<void()>& change) {
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    fail(db_, "The photo library at " + folder_ + " cannot be opened");
  try {
    change();
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      fail(db_, "The photo library at " + folder_ + " cannot be opened");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// The Unicode version the folded names were made under, or 0 when none is recorded.
std::int64_t Catalog::storedFoldingVersion() {
  sqlite3_stmt* stmt = nullptr;
  std::int64_t version = 0;
  if (sqlite3_prepare_v2(db_, "SELECT value FROM settings WHERE key = 'name_folding'", -1, &stmt,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    version = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return version;
}

// Folded names follow the case mappings of one Unicode version; under another one they are
// made again, so a name search finds what the query's folding finds.
void Catalog::refoldNamesIfStale() {
  const std::int64_t current = nameFoldingVersion();
  if (storedFoldingVersion() == current) return;
  auto exec = [this, db = db_](const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      fail(db, "The photo library at " + folder_ + " cannot be opened");
  };
  exec("UPDATE resources SET folded_name = folded_name(original_filename)");
  exec("INSERT OR REPLACE INTO settings(key, value) VALUES('name_folding', " +
       std::to_string(current) + ")");
}

void Catalog::closeConnection() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

}  // namespace photos
