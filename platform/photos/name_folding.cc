/*
 * Folds a name for searching and offers the same folding to SQL. foldedName takes a byte-wise
 * shortcut for ASCII and goes through ICU for the rest. The SQL callback registered by
 * addNameFoldingFunction calls that same function, so text folded in a query and text folded in
 * C++ compare equal. Each connection that uses folded_name in SQL must be registered first.
 */
#include "platform/photos/name_folding.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace photos {
namespace {

constexpr unsigned char kFirstNonAscii = 0x80;
constexpr std::int64_t kMajorScale = 10000;
constexpr std::int64_t kMinorScale = 100;

bool isAscii(std::string_view text) {
  for (char byte : text)
    if (static_cast<unsigned char>(byte) >= kFirstNonAscii) return false;
  return true;
}

// For ASCII the full lower-case mapping is the ASCII one, and the text is already in NFC.
std::string asciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& byte : out)
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  return out;
}

void foldedNameFunction(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  // sqlite3_value_text comes before sqlite3_value_bytes, so the byte count belongs to the UTF-8
  // form; SQL NULL stays NULL.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (!text) {
    sqlite3_result_null(context);
    return;
  }
  try {
    std::string folded =
        foldedName(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since folded is destroyed when this block
    // ends.
    sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

}  // namespace

std::string foldedName(std::string_view name) {
  if (isAscii(name)) return asciiLowerCase(name);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  text.toLower(icu::Locale::getRoot());
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // When ICU cannot normalize, the lower-cased text is returned uncomposed.
  if (U_SUCCESS(status)) {
    icu::UnicodeString composed = nfc->normalize(text, status);
    if (U_SUCCESS(status)) text = composed;
  }
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::int64_t nameFoldingVersion() {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  // Unicode 15.1.0, for instance, gives 150000 + 100 + 0 = 150100.
  return version[0] * kMajorScale + version[1] * kMinorScale + version[2];
}

int addNameFoldingFunction(sqlite3* db) {
  return sqlite3_create_function_v2(db, "folded_name", 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    foldedNameFunction, nullptr, nullptr, nullptr);
}

}  // namespace photos
