#include "galleryscout/unicode_text.h"

#include <functional>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace galleryscout {

namespace {

// ICU counts in 32-bit lengths; longer texts are handled in pieces of this many bytes.
constexpr std::size_t defaultPieceBytes = std::size_t{1} << 28;

// UTF-8 continuation bytes are 10xxxxxx.
constexpr unsigned continuationMask = 0xc0;
constexpr unsigned continuationTag = 0x80;

bool isContinuationByte(char byte) {
  return (static_cast<unsigned char>(byte) & continuationMask) == continuationTag;
}

bool isAscii(std::string_view text) {
  for (char byte : text) {
    if (static_cast<unsigned char>(byte) >= 0x80) return false;
  }
  return true;
}

// For ASCII the full lower-case mapping is the ASCII one, and the text is already in NFC.
std::string asciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& byte : out) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  }
  return out;
}

// Length of the well-formed sequence at the start of bytes (Unicode table 3-7), or 0.
// The byte ranges are the table's own.
// NOLINTBEGIN(readability-magic-numbers)
std::size_t sequenceLength(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const auto within = [&](std::size_t i, unsigned low, unsigned high) {
    return i < bytes.size() && byte(i) >= low && byte(i) <= high;
  };
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return within(1, 0x80, 0xbf) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    const unsigned low = lead == 0xe0 ? 0xa0 : 0x80;
    const unsigned high = lead == 0xed ? 0x9f : 0xbf;
    return within(1, low, high) && within(2, 0x80, 0xbf) ? 3 : 0;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    const unsigned low = lead == 0xf0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xf4 ? 0x8f : 0xbf;
    return within(1, low, high) && within(2, 0x80, 0xbf) && within(3, 0x80, 0xbf) ? 4 : 0;
  }
  return 0;
}
// NOLINTEND(readability-magic-numbers)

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

std::string inPieces(std::string_view text,
                     const std::function<std::string(std::string_view)>& convert,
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
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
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

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    // Runs of ASCII are the common case; skip them a byte at a time without the table.
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = sequenceLength(bytes.substr(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string repairUtf8(std::string_view bytes, std::size_t pieceBytes) {
  return inPieces(bytes, repairPiece, pieceBytes);
}

std::string repairUtf8(std::string_view bytes) { return inPieces(bytes, repairPiece); }

std::string nfc(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  return inPieces(text, nfcPiece);
}

std::string lowerCaseNfc(std::string_view text) {
  if (isAscii(text)) return asciiLowerCase(text);
  return inPieces(text, lowerCaseNfcPiece);
}

}  // namespace galleryscout
