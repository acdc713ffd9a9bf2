#include "galleryscout/unicode_text.h"

#include <functional>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace galleryscout {

namespace {

// ICU counts in 32-bit lengths; longer texts are handled in pieces of this many bytes.
constexpr std::size_t defaultPieceBytes = std::size_t{1} << 28;

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xc0) == 0x80; }

// Cuts before a byte that starts a sequence, so that no sequence, valid or not, is split;
// four continuation bytes in a row cannot all belong to one sequence, so the cut may fall there.
std::size_t pieceEnd(std::string_view text, std::size_t start, std::size_t pieceBytes) {
  const std::size_t end = start + pieceBytes;
  if (end >= text.size()) return text.size();
  for (std::size_t back = 0; back < 4 && end - back > start; ++back) {
    if (!isContinuationByte(text[end - back])) return end - back;
  }
  return end;
}

std::string inPieces(std::string_view text, const std::function<std::string(std::string_view)>& convert,
                     std::size_t pieceBytes = defaultPieceBytes) {
  if (text.size() <= pieceBytes) return convert(text);
  std::string out;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = pieceEnd(text, start, pieceBytes);
    out += convert(text.substr(start, end - start));
    start = end;
  }
  return out;
}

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

std::string repairPiece(std::string_view bytes) { return toUtf8(fromUtf8(bytes)); }

std::string nfcPiece(std::string_view text) { return toUtf8(composed(fromUtf8(text))); }

std::string lowerCaseNfcPiece(std::string_view text) {
  icu::UnicodeString lowered = fromUtf8(text);
  lowered.toLower(icu::Locale::getRoot());
  return toUtf8(composed(lowered));
}

}  // namespace

std::string repairUtf8(std::string_view bytes, std::size_t pieceBytes) {
  return inPieces(bytes, repairPiece, pieceBytes);
}

std::string repairUtf8(std::string_view bytes) { return inPieces(bytes, repairPiece); }

std::string nfc(std::string_view text) { return inPieces(text, nfcPiece); }

std::string lowerCaseNfc(std::string_view text) { return inPieces(text, lowerCaseNfcPiece); }

}  // namespace galleryscout
