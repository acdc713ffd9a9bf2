// A title is one line: what a control character in it draws.
#include <gtest/gtest.h>

#include <string>

#include "platform/media/frames/text_line.h"
#include "reelsmith/media.h"

namespace {

// Gives the advance of the text set in Georgia at size 40, or -1 when the created line is not a
// PangoTextLine, a value outside the range of real widths.
double advanceOf(const std::string& text) {
  auto font = media::createFont("Georgia", 40);
  auto line = std::dynamic_pointer_cast<media::PangoTextLine>(
      media::createTextLine(text, font, {1, 1, 1, 1}));
  return line ? line->advance() : -1;
}

TEST(MediaTitleTextTest, LineBreaksAndTabsReadAsSpacesAndOtherControlsDrawNothing) {
  struct Case {
    const char* title;
    const char* drawnAs;
  } cases[] = {
      {"Summer\nin Rome", "Summer in Rome"},       {"Summer\r\nin Rome", "Summer in Rome"},
      {"Summer\rin Rome", "Summer in Rome"},       {"Summer\tin Rome", "Summer in Rome"},
      {"Summer\u2028in Rome", "Summer in Rome"},   {"Sum\x01mer\x7f in\x1b Rome", "Summer in Rome"},
      {"Summer in Rome\u0085", "Summer in Rome "},
  };
  for (const Case& c : cases) {
    // Equal advance stands in for equal drawing. "\r\n" must measure as one space, not two, and
    // the three controls in "Sum\x01mer\x7f in\x1b Rome" must add no width to "Summer in Rome".
    EXPECT_DOUBLE_EQ(advanceOf(c.title), advanceOf(c.drawnAs)) << c.drawnAs;
  }
  auto font = media::createFont("Georgia", 40);
  auto onlyControls = media::createTextLine("\x01\x02\x1f", font, {1, 1, 1, 1});
  EXPECT_EQ(onlyControls->opticalBounds().width, 0) << "no mark at all";
}

}  // namespace
