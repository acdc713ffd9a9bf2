// One-line text with Pango on cairo. Sizes are absolute (one unit per pixel), hinting is
// off so that measured bounds match what is drawn at any position.
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/media/frames/text_line.h"
#include "platform/media/quiet_logging.h"

namespace media {
namespace {

constexpr double kDefaultSize = 12;
constexpr double kLevels = 255;  // the largest 8-bit component

// One map shared by all threads and kept for the life of the process, unlike Pango's default map,
// which is per thread. That sharing is why textMutex() is needed.
PangoFontMap* fontMap() {
  static PangoFontMap* map = pango_cairo_font_map_new();
  return map;
}

PangoContext* createUnhintedContext() {
  PangoContext* context = pango_font_map_create_context(fontMap());
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  // Gray smoothing keeps coloured subpixel fringes out of the picture.
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  return context;
}

// Bytes that are not UTF-8 become replacement characters, so the code after this can step from
// character to character without checking.
std::string validUtf8(const std::string& text) {
  gchar* repaired = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(repaired);
  g_free(repaired);
  return result;
}

constexpr gunichar kNextLine = 0x85;
constexpr gunichar kLineSeparator = 0x2028;
constexpr gunichar kParagraphSeparator = 0x2029;

bool isLineBreakOrTab(gunichar c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == kNextLine ||
         c == kLineSeparator || c == kParagraphSeparator;
}

// A title is one line: a line break (CR LF counting as one) or a tab reads as a space, and
// any other control character draws no mark, where Pango would draw a symbol or a box.
std::string oneLine(const std::string& utf8) {
  std::string line;
  line.reserve(utf8.size());
  const char* end = utf8.data() + utf8.size();
  for (const char* p = utf8.data(); p < end; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    // The CR is dropped and the LF after it gives the one space: "A\r\nB" becomes "A B", while a
    // lone CR becomes a space itself.
    if (c == '\r' && p + 1 < end && p[1] == '\n') continue;
    // Tested before the control check, because tabs and newlines are control characters too and
    // would vanish instead of leaving a space.
    if (isLineBreakOrTab(c)) {
      line += ' ';
    } else if (!g_unichar_iscntrl(c)) {
      line.append(p, static_cast<const char*>(g_utf8_next_char(p)));
    }
  }
  return line;
}

// The larger of the two, since slanted glyphs can ink past their advance and a line of spaces has
// an advance but no ink. Both calls take textMutex(), so the caller must not hold it.
double inkWidthOrAdvance(const PangoTextLine& line) {
  return std::max(line.opticalBounds().width, line.advance());
}

// Byte offsets where a grapheme starts, ending with the text's length.
std::vector<std::size_t> graphemeStarts(const std::string& text) {
  std::vector<std::size_t> starts;
  int count = static_cast<int>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
  // Pango fills one entry per character plus one for the position after the last.
  std::vector<PangoLogAttr> attrs(static_cast<std::size_t>(count) + 1);
  pango_get_log_attrs(text.data(), static_cast<int>(text.size()), -1, nullptr, attrs.data(),
                      count + 1);
  const char* p = text.data();
  for (int i = 0; i < count; ++i) {
    // An "e" with a combining accent (1 + 2 bytes) followed by "x" gives 0, 3, 4: no offset falls
    // between the letter and its accent. Empty text gives just 0.
    if (attrs[i].is_cursor_position) starts.push_back(static_cast<std::size_t>(p - text.data()));
    p = g_utf8_next_char(p);
  }
  starts.push_back(text.size());
  return starts;
}

}  // namespace

std::mutex& textMutex() {
  static std::mutex mutex;
  return mutex;
}

// Clamps to 0..1 and rounds between: 0.5 is 127.5 levels, which becomes 128 / 255. The negated
// test also sends NaN to 0.
double quantizedComponent(double value) {
  if (!(value > 0)) return 0;
  if (value >= 1) return 1;
  return std::round(value * kLevels) / kLevels;
}

PangoFont::PangoFont(const std::string& family, double size)
    : size_(size), description_(pango_font_description_new()) {
  pango_font_description_set_family(description_, family.c_str());
  // Pango counts in units of 1/PANGO_SCALE; an absolute size is in device units, so no screen
  // resolution enters into it.
  pango_font_description_set_absolute_size(description_, size * PANGO_SCALE);
}

PangoFont::~PangoFont() { pango_font_description_free(description_); }

// The caller must hold textMutex(), as createTextLine does, because the constructor already uses
// the font map without locking. The context must be declared before the layout, which is built
// from it.
PangoTextLine::PangoTextLine(std::string text, std::shared_ptr<PangoFont> font, Color color)
    : text_(std::move(text)),
      font_(std::move(font)),
      color_(color),
      context_(createUnhintedContext()),
      layout_(pango_layout_new(context_)) {
  // The text holds no line break (see oneLine); a single paragraph whatever comes.
  pango_layout_set_single_paragraph_mode(layout_, TRUE);
  pango_layout_set_font_description(layout_, font_->description());
  pango_layout_set_text(layout_, text_.data(), static_cast<int>(text_.size()));
}

// Takes textMutex() itself, so the last reference to a line must not be dropped while the same
// thread holds the mutex.
PangoTextLine::~PangoTextLine() {
  std::lock_guard<std::mutex> hold(textMutex());
  g_object_unref(layout_);
  g_object_unref(context_);
}

Rect PangoTextLine::opticalBounds() const {
  std::lock_guard<std::mutex> hold(textMutex());
  PangoRectangle ink, logical;
  pango_layout_line_get_extents(pango_layout_get_line_readonly(layout_, 0), &ink, &logical);
  if (ink.width <= 0 || ink.height <= 0) return Rect{};
  // Pango measures from the baseline origin with y down; the caller wants y up.
  double scale = PANGO_SCALE;
  // The bottom edge in Pango's terms, negated, becomes y. Ink from 10 pixels above the baseline to
  // 2 below has ink.y = -10 and height 12 after scaling, which gives y = -2 and height 12.
  return Rect{ink.x / scale, -(ink.y + ink.height) / scale, ink.width / scale, ink.height / scale};
}

double PangoTextLine::advance() const {
  std::lock_guard<std::mutex> hold(textMutex());
  PangoRectangle logical;
  pango_layout_line_get_extents(pango_layout_get_line_readonly(layout_, 0), nullptr, &logical);
  return logical.width / static_cast<double>(PANGO_SCALE);
}

void PangoTextLine::draw(cairo_t* cr, double x, double y) const {
  std::lock_guard<std::mutex> hold(textMutex());
  cairo_set_source_rgba(cr, quantizedComponent(color_.red), quantizedComponent(color_.green),
                        quantizedComponent(color_.blue), quantizedComponent(color_.alpha));
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout_, 0));
}

std::shared_ptr<Font> createFont(const std::string& name, double size) {
  silenceLibraryLogging();
  // The negated comparison catches NaN along with zero and negative sizes; infinity needs its own
  // test.
  if (!(size > 0) || !std::isfinite(size)) size = kDefaultSize;
  std::lock_guard<std::mutex> hold(textMutex());
  return std::make_shared<PangoFont>(name, size);
}

std::shared_ptr<TextLine> createTextLine(const std::string& utf8, const std::shared_ptr<Font>& font,
                                         Color color) {
  silenceLibraryLogging();
  auto pangoFont = std::dynamic_pointer_cast<PangoFont>(font);
  // A null font or one of another kind falls back to the default. This has to happen before the
  // lock below: createFont takes the same mutex, which is not recursive.
  if (!pangoFont)
    pangoFont = std::static_pointer_cast<PangoFont>(createFont("serif", kDefaultSize));
  // Repair comes first, because oneLine walks the text by its lead bytes and could step past the
  // end of a broken sequence.
  std::string text = oneLine(validUtf8(utf8));
  std::lock_guard<std::mutex> hold(textMutex());
  return std::make_shared<PangoTextLine>(std::move(text), std::move(pangoFont), color);
}

// The longest prefix, cut between graphemes, that still fits with the token after it.
std::shared_ptr<TextLine> createEndTruncatedLine(const std::shared_ptr<TextLine>& line,
                                                 double width,
                                                 const std::shared_ptr<TextLine>& token) {
  auto source = std::dynamic_pointer_cast<PangoTextLine>(line);
  if (!source) return nullptr;
  // A line that fits is handed back as the same object, without the token.
  if (inkWidthOrAdvance(*source) <= width) return line;
  auto tokenLine = std::dynamic_pointer_cast<PangoTextLine>(token);
  std::string tokenText = tokenLine ? tokenLine->text() : "\u2026";
  std::vector<std::size_t> starts = graphemeStarts(source->text());
  // Only the token's text is used; the result takes the source line's font and colour throughout.
  auto candidate = [&](std::size_t graphemes) {
    std::string text = source->text().substr(0, starts[graphemes]) + tokenText;
    return std::static_pointer_cast<PangoTextLine>(
        createTextLine(text, source->font(), source->color()));
  };
  // Widths grow with the prefix, so search for the last count that fits.
  std::size_t low = 0, high = starts.size() - 1;
  std::shared_ptr<PangoTextLine> best = candidate(0);
  // With no room even for the token alone there is nothing to show, and the caller gets null.
  if (inkWidthOrAdvance(*best) > width) return nullptr;
  // low is known to fit and high is known or taken not to: the whole text was too wide even
  // without the token. With 8 graphemes of which 5 fit, 4 fits, 6 does not, 5 fits, and the search
  // ends at low 5, high 6 with best holding 5.
  while (low + 1 < high) {
    std::size_t middle = (low + high) / 2;
    auto attempt = candidate(middle);
    if (inkWidthOrAdvance(*attempt) <= width) {
      low = middle;
      best = attempt;
    } else {
      high = middle;
    }
  }
  return best;
}

}  // namespace media
