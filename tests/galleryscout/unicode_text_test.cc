/*
 * Checks UTF-8 repair, validation and lower-casing against expected bytes written as escapes.
 * Repair and validity check are also compared with each other on generated texts, and repair in
 * small pieces is compared with repair at the default piece size. The last test switches ICU's
 * default locale to show that lower-casing does not follow it.
 */
#include <random>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "galleryscout/unicode_text.h"

namespace {

TEST(GalleryscoutUnicodeText, IllFormedBytesBecomeReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"caf\xe9", "caf\xef\xbf\xbd"},
      {"\xe2\x82", "\xef\xbf\xbd"},  // truncated sequence: one replacement
      {"\xe2\x82x", "\xef\xbf\xbdx"},
      {"\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd"},  // stray continuation bytes: one each
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [bytes, repaired] : cases) EXPECT_EQ(galleryscout::repairUtf8(bytes), repaired);
}

// The quick check must agree with the repair: a text is valid exactly when repair keeps it.
TEST(GalleryscoutUnicodeText, ValidityCheckAgreesWithRepair) {
  // The first and last code points of the two-, three- and four-byte forms, the last one-byte code
  // point, and the neighbours of the surrogate gap, U+D7FF and U+E000.
  const std::string boundaries[] = {"\x7f",         "\xc2\x80",         "\xdf\xbf",
                                    "\xe0\xa0\x80", "\xed\x9f\xbf",     "\xee\x80\x80",
                                    "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf"};
  for (const std::string& text : boundaries) EXPECT_TRUE(galleryscout::isValidUtf8(text)) << text;
  // Mostly one step past those limits: E0 9F BF is overlong, while F4 90 80 80 would lie above
  // U+10FFFF.
  const std::string broken[] = {"\xc1\xbf",
                                "\xe0\x9f\xbf",
                                "\xed\xa0\x80",
                                "\xf0\x8f\xbf\xbf",
                                "\xf4\x90\x80\x80",
                                "\xf5\x80\x80\x80",
                                "\xc2",
                                "\xe2\x82",
                                "\x80",
                                "\xff"};
  // The trailing letter puts a truncated sequence in mid-text, where a non-continuation byte ends
  // it.
  for (const std::string& text : broken)
    EXPECT_FALSE(galleryscout::isValidUtf8("a" + text + "b")) << text;

  // Random texts over the bytes where the rules change.
  const unsigned char alphabet[] = {'a',  0x00, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0,
                                    0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  // The fixed seed makes a failing text come up again on every run.
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Lengths run from 0 to 6, so empty texts are covered too.
    for (int i = static_cast<int>(random() % 7); i > 0; --i)
      text.push_back(static_cast<char>(alphabet[random() % sizeof alphabet]));
    EXPECT_EQ(galleryscout::isValidUtf8(text), galleryscout::repairUtf8(text) == text)
        << testing::PrintToString(text);
  }
}

TEST(GalleryscoutUnicodeText, LongTextsAreRepairedInPiecesWithoutSplittingSequences) {
  const std::string text =
      "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x80\x80\x80\x80\x80\xe2\x82\xff\xf0\x9f\x98\xc3\xa9z"
      "\xe2\x82\xac";
  const std::string whole = galleryscout::repairUtf8(text);
  // Four bytes is the longest UTF-8 sequence. At that size the first cut falls after the E2 of the
  // euro sign, which must still come out whole.
  for (std::size_t piece = 4; piece <= text.size(); ++piece) {
    EXPECT_EQ(galleryscout::repairUtf8(text, piece), whole) << "pieces of " << piece;
  }
}

TEST(GalleryscoutUnicodeText, LowerCaseIsTheFullMappingWhateverTheLocale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr_TR"), status);
  const std::pair<std::string, std::string> cases[] = {
      {"IMG_0001.JPG", "img_0001.jpg"},
      {"\xc3\x89"
       "COLE",
       "\xc3\xa9"
       "cole"},  // ÉCOLE
      {"E\xcc\x81"
       "COLE",
       "\xc3\xa9"
       "cole"},                   // decomposed, then composed
      {"\xc4\xb0", "i\xcc\x87"},  // İ: full mapping, not the Turkish one
      {"STRASSE Stra\xc3\x9f"
       "e",
       "strasse stra\xc3\x9f"
       "e"},
      {"\xce\x9f\xce\xa3", "\xce\xbf\xcf\x82"},  // ΟΣ: final sigma
      {"  Mixed  ", "  mixed  "},
  };
  for (const auto& [text, lowered] : cases)
    EXPECT_EQ(galleryscout::lowerCaseNfc(text), lowered) << text;
}

}  // namespace
