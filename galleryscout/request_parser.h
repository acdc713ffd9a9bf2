// Reads a request line into the object the commands see. Only the keys that some command
// reads (request_keys.h) are kept, and a value whose type no command accepts there becomes null
// (which every typed read treats as absent, as it would the original). Padding, unknown keys and
// deep nesting therefore cost no memory beyond the parser's one bit per level.
#pragma once

#include <string_view>

#include "galleryscout/json_fields.h"

namespace galleryscout {

// The request object; a discarded value when the text is not JSON or not an object.
Json parseRequest(std::string_view text);

}  // namespace galleryscout
