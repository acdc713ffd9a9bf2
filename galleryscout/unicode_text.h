// Unicode text handling of the service, with ICU: independent of the user's locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace galleryscout {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);
// Valid UTF-8; every ill-formed sequence becomes U+FFFD. Texts too long for ICU are
// converted in pieces of pieceBytes, cut so that no sequence is split.
std::string repairUtf8(std::string_view bytes);
std::string repairUtf8(std::string_view bytes, std::size_t pieceBytes);
// Canonical composition (NFC).
std::string nfc(std::string_view text);
// Full Unicode lower-case mapping of the root locale, then NFC, so that the result can be
// searched for canonically equivalent text.
std::string lowerCaseNfc(std::string_view text);

}  // namespace galleryscout
