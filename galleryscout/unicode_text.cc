#include "galleryscout/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace galleryscout {

namespace {

icu::UnicodeString fromUtf8(std::string_view bytes) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString composed(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return text;
  icu::UnicodeString out = normalizer->normalize(text, status);
  return U_FAILURE(status) ? text : out;
}

}  // namespace

std::string repairUtf8(std::string_view bytes) {
  return toUtf8(fromUtf8(bytes));
}

std::string nfc(std::string_view text) {
  return toUtf8(composed(fromUtf8(text)));
}

std::string lowerCaseNfc(std::string_view text) {
  icu::UnicodeString lowered = fromUtf8(text);
  lowered.toLower(icu::Locale::getRoot());
  return toUtf8(composed(lowered));
}

}  // namespace galleryscout
