#include "platform/photos/catalog.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/photos/library_folder.h"

namespace photos {
namespace {

// Another process (photolib, a second service) may hold the write lock for a moment.
constexpr int busyTimeoutMs = 5000;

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
  UNIQUE(asset_id, position)
);
CREATE INDEX IF NOT EXISTS resources_by_name ON resources(original_filename);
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
// digests are filled in when first needed (duplicate checks), not here.
std::string upgradeSql(int fromVersion) {
  std::string sql;
  if (fromVersion < 2)
    sql +=
        "ALTER TABLE resources ADD COLUMN sha256 TEXT;"
        "CREATE INDEX IF NOT EXISTS resources_by_name ON resources(original_filename);";
  return sql;
}

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw CatalogError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory") + ".");
}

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

Session::Session(Catalog& catalog, std::unique_lock<std::mutex> lock)
    : catalog_(catalog), lock_(std::move(lock)) {}

bool Session::present() const { return catalog_.db_ != nullptr; }

Statement Session::prepare(const char* sql) {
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
  if (sqlite3_exec(catalog_.db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    fail(catalog_.db_, "The photo library catalog cannot be changed");
}

std::int64_t Session::lastInsertRowid() const { return sqlite3_last_insert_rowid(catalog_.db_); }

int Session::changes() const { return sqlite3_changes(catalog_.db_); }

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

Catalog::Catalog(std::string folder) : folder_(std::move(folder)) {}

Catalog::~Catalog() { closeConnection(); }

Session Catalog::read() {
  std::unique_lock lock(mutex_);
  if (!db_) openExisting();
  return Session(*this, std::move(lock));
}

Session Catalog::write() {
  std::unique_lock lock(mutex_);
  if (!db_) openCreating();
  return Session(*this, std::move(lock));
}

bool Catalog::openExisting() {
  struct stat st;
  std::string path = folder_ + "/" + fileName;
  if (::stat(path.c_str(), &st) != 0) return false;
  openConnection(SQLITE_OPEN_READWRITE);
  return true;
}

void Catalog::openCreating() {
  if (openExisting()) return;
  makeLibraryFolder(folder_);
  openConnection(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

void Catalog::openConnection(int flags) {
  std::string path = folder_ + "/" + fileName;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw CatalogError("The photo library at " + folder_ + " cannot be opened: " + message + ".");
  }
  db_ = db;
  try {
    prepareSchema();
  } catch (...) {
    closeConnection();
    throw;
  }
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
  sqlite3_busy_timeout(db_, busyTimeoutMs);
  int version = storedSchemaVersion();
  auto exec = [this](const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      fail(db_, "The photo library at " + folder_ + " cannot be opened");
  };
  exec("PRAGMA foreign_keys = ON");
  if (version == schemaVersion) return;
  // A reader of a write-protected catalog of an older version still finds every column it
  // reads; only photolib's changes need the newer ones.
  if (version > 0 && sqlite3_db_readonly(db_, "main") == 1) return;
  exec("PRAGMA journal_mode = WAL");
  exec("BEGIN IMMEDIATE");
  try {
    // Another process may have upgraded the catalog while this one waited for the lock.
    version = storedSchemaVersion();
    if (version < schemaVersion) {
      exec(version == 0 ? schemaSql : upgradeSql(version).c_str());
      exec(("PRAGMA user_version = " + std::to_string(schemaVersion)).c_str());
    }
    exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void Catalog::closeConnection() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

}  // namespace photos
