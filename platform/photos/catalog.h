// The library's catalog: one SQLite database (catalog.sqlite, WAL) inside the library
// folder. One connection serves every thread; a mutex guards it and each statement is
// prepared once and kept, so the lookups the service makes per asset stay cheap.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/support/thread_annotations.h"

namespace photos {

class CatalogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A prepared statement borrowed from the catalog's cache; reset when it goes out of scope.
// Parameters and columns are numbered as SQLite numbers them (parameters from 1, columns
// from 0).
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, const std::string& value);
  Statement& bind(int index, std::optional<double> value);

  bool step();  // true when a row is ready; false when done
  void run();   // steps a statement that returns no rows

  std::int64_t integer(int column) const;
  double real(int column) const;
  std::optional<double> optionalReal(int column) const;
  std::string text(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class Catalog;

// Exclusive use of the connection for one unit of work: a session holds the catalog's
// mutex from read() or write() until it ends.
class Session {
 public:
  Session(Catalog& catalog, std::unique_lock<support::Mutex> lock);
  // Null when the catalog does not exist (and was not asked to be created).
  bool present() const;
  Statement prepare(const char* sql);
  void exec(const char* sql);
  std::int64_t lastInsertRowid() const;
  int changes() const;
  // Whether the resources' folded names follow the folding in use (a write-protected older
  // catalog may lack them, or hold those of another Unicode version).
  bool foldedNamesCurrent() const;

 private:
  Catalog& catalog_;
  std::unique_lock<support::Mutex> lock_;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Session& session);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Session& session_;
  bool done_ = false;
};

class Catalog {
 public:
  static constexpr int schemaVersion = 5;
  static constexpr const char* fileName = "catalog.sqlite";

  // Another process (photolib, a second service) may hold the catalog's lock for a moment;
  // one unit of work waits for it at most lockWait, and once a wait gave up, later ones
  // give up at once for a while, so a caller's waits add up to about lockWait.
  static constexpr std::chrono::milliseconds defaultLockWait{5000};

  explicit Catalog(std::string folder, std::chrono::milliseconds lockWait = defaultLockWait);
  ~Catalog();
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  const std::string& folder() const { return folder_; }
  // What a Session holds, for the annotations of what it guards outside the catalog.
  support::Mutex& connectionMutex() RETURN_CAPABILITY(mutex_) { return mutex_; }
  // Tells the analysis that a session of this catalog holds that mutex.
  void heldBy(const Session&) const ASSERT_CAPABILITY(mutex_) {}

  // The connection for reading: opens an existing catalog (checked again on each call
  // while it is missing, so a library made later is seen). Never creates anything.
  Session read();
  // The connection for changing: creates the library folder and the catalog if needed.
  Session write();

 private:
  friend class Session;
  bool openExisting() REQUIRES(mutex_);
  int openPrivateCopy(const std::string& path) REQUIRES(mutex_);
  void openCreating() REQUIRES(mutex_);
  int openConnection(const std::string& path, const char* uriOptions, int flags) REQUIRES(mutex_);
  void prepareCatalog() REQUIRES(mutex_);
  static int waitForLock(void* catalog, int attempt);
  void prepareSchema() REQUIRES(mutex_);
  int storedSchemaVersion() REQUIRES(mutex_);
  std::int64_t storedFoldingVersion() REQUIRES(mutex_);
  void refoldNamesIfStale() REQUIRES(mutex_);
  void changeSchema(const std::function<void()>& change) REQUIRES(mutex_);
  void closeConnection() REQUIRES(mutex_);

  const std::string folder_;
  const std::chrono::milliseconds lockWait_;
  support::Mutex mutex_;
  std::chrono::steady_clock::time_point lockWaitStart_ GUARDED_BY(mutex_){};
  std::chrono::steady_clock::time_point lockStalledUntil_ GUARDED_BY(mutex_){};
  sqlite3* db_ GUARDED_BY(mutex_) = nullptr;
  bool foldedNamesCurrent_ GUARDED_BY(mutex_) = false;
  // Keyed by the SQL text's address.
  std::map<const char*, sqlite3_stmt*> statements_ GUARDED_BY(mutex_);
};

}  // namespace photos
