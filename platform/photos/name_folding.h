// File names as a name search compares them: the full Unicode lower-case mapping of the
// root locale, then canonical composition (NFC), so that a query folded the same way is
// found in them as a plain substring. The catalog keeps each resource's folded name; the
// folding depends on the Unicode version of the ICU in use, which the catalog records.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace photos {

std::string foldedName(std::string_view name);

// The Unicode version the folding follows, as one number (major * 10000 + minor * 100 +
// micro); folded names made under another version are made again.
std::int64_t nameFoldingVersion();

// Makes folded_name(text) callable in the connection's SQL. SQLite's result code.
int addNameFoldingFunction(sqlite3* db);

}  // namespace photos
