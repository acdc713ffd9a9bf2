// Every request key that some command reads, declared once. The commands read their keys
// through these names, the request parser keeps exactly the keys of these shapes (and drops
// the rest unread), and the parser's fuzz oracle checks it against the same shapes; so a key
// that a command starts to read is added here, or it does not exist for the command.
#pragma once

#include <span>

namespace galleryscout {

namespace requestKey {
inline constexpr const char* command = "command";
inline constexpr const char* query = "query";
inline constexpr const char* favorite = "favorite";
inline constexpr const char* year = "year";
inline constexpr const char* offset = "offset";
inline constexpr const char* generation = "generation";
inline constexpr const char* id = "id";
inline constexpr const char* title = "title";
inline constexpr const char* items = "items";
inline constexpr const char* matches = "matches";
}  // namespace requestKey

// An element of "items".
namespace itemKey {
inline constexpr const char* id = "id";
inline constexpr const char* files = "files";
}  // namespace itemKey

// An element of "files".
namespace fileKey {
inline constexpr const char* name = "name";
inline constexpr const char* sha256 = "sha256";
}  // namespace fileKey

// An element of "matches".
namespace matchKey {
inline constexpr const char* asset = "asset";
inline constexpr const char* modification = "modification";
}  // namespace matchKey

struct ObjectShape;

// A key whose value commands read as an array of objects of one shape.
struct ListKey {
  const char* key;
  const ObjectShape* element;
};

// The keys that commands read in one kind of object: scalars (strings, numbers, booleans)
// and lists of objects.
struct ObjectShape {
  std::span<const char* const> scalars;
  std::span<const ListKey> lists;
};

// The request object, with the shapes below it.
extern const ObjectShape requestShape;

}  // namespace galleryscout
