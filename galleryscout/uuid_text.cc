#include "galleryscout/uuid_text.h"

#include <uuid/uuid.h>

namespace galleryscout {

std::string newUuidText() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  return std::string(text);
}

}  // namespace galleryscout
