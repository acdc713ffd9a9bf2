// One line of text laid out with Pango. Pango's font map is not thread-safe, so every
// use goes through textMutex().
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <mutex>
#include <string>

#include "reelsmith/media.h"

namespace media {

std::mutex& textMutex();

class PangoFont : public Font {
 public:
  PangoFont(const std::string& family, double size);
  ~PangoFont() override;
  PangoFont(const PangoFont&) = delete;
  PangoFont& operator=(const PangoFont&) = delete;

  double size() const override { return size_; }
  const PangoFontDescription* description() const { return description_; }

 private:
  double size_;
  PangoFontDescription* description_;
};

class PangoTextLine : public TextLine {
 public:
  PangoTextLine(std::string text, std::shared_ptr<PangoFont> font, Color color);
  ~PangoTextLine() override;
  PangoTextLine(const PangoTextLine&) = delete;
  PangoTextLine& operator=(const PangoTextLine&) = delete;

  Rect opticalBounds() const override;
  double advance() const;  // logical width
  const std::string& text() const { return text_; }
  const std::shared_ptr<PangoFont>& font() const { return font_; }
  Color color() const { return color_; }
  // Draws with the baseline origin at (x, y) in cairo's device space (y down).
  void draw(cairo_t* cr, double x, double y) const;

 private:
  std::string text_;
  std::shared_ptr<PangoFont> font_;
  Color color_;
  PangoContext* context_;
  PangoLayout* layout_;
};

// A colour component as the nearest 8-bit level: cairo truncates where we want rounding.
double quantizedComponent(double value);

}  // namespace media
