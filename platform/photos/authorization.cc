/*
 * Keeps two numbers in the catalog's settings table, the current status and the answer a request
 * will record, and converts statuses to and from text. Reads fall back to a default when the
 * library or the row is absent, so they never create a library; writes may. A request copies the
 * stored answer into the status only while that is undecided.
 */
#include "platform/photos/authorization.h"

#include "photolib/library.h"

#include <iterator>

namespace photos {
namespace {

constexpr const char* statusKey = "authorization";
constexpr const char* promptAnswerKey = "prompt-answer";

// Indexed by the numeric value of AuthorizationStatus, which is also what the catalog stores, so
// the order must follow the enum.
const char* const statusNames[] = {"notDetermined", "restricted", "denied", "authorized",
                                   "limited"};
constexpr int kStatusCount = static_cast<int>(std::size(statusNames));

// Without a catalog there is no connection to prepare on, so present() is asked first.
std::optional<std::int64_t> readSetting(Session& session, const char* key) {
  if (!session.present()) return std::nullopt;
  Statement q = session.prepare("SELECT value FROM settings WHERE key = ?");
  q.bind(1, std::string(key));
  if (!q.step()) return std::nullopt;
  return q.integer(0);
}

void writeSetting(Session& session, const char* key, std::int64_t value) {
  Statement q = session.prepare(
      "INSERT INTO settings(key, value) VALUES(?, ?)"
      " ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  q.bind(1, std::string(key)).bind(2, value).run();
}

AuthorizationStatus readStatusSetting(Session& session, const char* key,
                                      AuthorizationStatus fallback) {
  auto value = readSetting(session, key);
  return value ? static_cast<AuthorizationStatus>(*value) : fallback;
}

}  // namespace

AuthorizationStatus readAuthorizationStatus(Catalog& catalog) {
  Session session = catalog.read();
  return readStatusSetting(session, statusKey, AuthorizationStatus::notDetermined);
}

AuthorizationStatus readPromptAnswer(Catalog& catalog) {
  Session session = catalog.read();
  return readStatusSetting(session, promptAnswerKey, AuthorizationStatus::authorized);
}

void writeAuthorizationStatus(Catalog& catalog, AuthorizationStatus status) {
  Session session = catalog.write();
  writeSetting(session, statusKey, static_cast<int>(status));
}

void writePromptAnswer(Catalog& catalog, AuthorizationStatus answer) {
  Session session = catalog.write();
  writeSetting(session, promptAnswerKey, static_cast<int>(answer));
}

AuthorizationStatus answerAuthorizationRequest(Catalog& catalog) {
  {
    // This session holds the catalog's mutex, so it must end with the block before write() locks
    // the same one.
    Session session = catalog.read();
    auto status = readStatusSetting(session, statusKey, AuthorizationStatus::notDetermined);
    if (status != AuthorizationStatus::notDetermined) return status;
  }
  // Recording the answer is a change, so it may create the library.
  Session session = catalog.write();
  Transaction change(session);
  // Read again inside the transaction: another thread or process may have decided since the first
  // look, and that decision stands.
  auto status = readStatusSetting(session, statusKey, AuthorizationStatus::notDetermined);
  if (status == AuthorizationStatus::notDetermined) {
    status = readStatusSetting(session, promptAnswerKey, AuthorizationStatus::authorized);
    writeSetting(session, statusKey, static_cast<int>(status));
  }
  change.commit();
  return status;
}

// Takes an exact name or its number: "denied" and "2" both give the value 2.
std::optional<AuthorizationStatus> parseAuthorizationStatus(const std::string& text) {
  for (int i = 0; i < kStatusCount; ++i)
    if (text == statusNames[i] || text == std::to_string(i))
      return static_cast<AuthorizationStatus>(i);
  return std::nullopt;
}

// A number outside the table, such as 7, reads as notDetermined.
const char* authorizationStatusName(AuthorizationStatus status) {
  int i = static_cast<int>(status);
  return (i >= 0 && i < kStatusCount) ? statusNames[i] : statusNames[0];
}

}  // namespace photos
