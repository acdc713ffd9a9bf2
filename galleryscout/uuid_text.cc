/*
 * Draws a random UUID with libuuid and returns it as text.
 */
#include "galleryscout/uuid_text.h"

#include <uuid/uuid.h>

namespace galleryscout {

std::string newUuidText() {
  uuid_t id;
  uuid_generate_random(id);
  constexpr std::size_t uuidTextBytes = 37;  // 36 characters and the terminator
  char text[uuidTextBytes];
  // Also writes the terminator, where the string's constructor stops.
  uuid_unparse_upper(id, text);
  return std::string(text);
}

}  // namespace galleryscout
