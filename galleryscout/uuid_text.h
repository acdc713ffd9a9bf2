#pragma once

#include <string>

namespace galleryscout {

// A new random UUID in its 36-character upper-case text form.
std::string newUuidText();

}  // namespace galleryscout
