/*
 * Keeps one status line on a terminal, rewritten in place with the count, the rate and the time
 * left. advance records the count and redraws at limited intervals, while message clears the line,
 * prints its text and draws the status again below it. The drawn_ flag ties these together: draw
 * sets it, and wipe writes nothing unless it is set, so finish can run again from the destructor
 * without effect.
 */
#include "platform/photos/photolib/import_progress.h"

#include <cstdio>

namespace photos {
namespace {

constexpr auto redrawInterval = std::chrono::milliseconds(100);

}  // namespace

std::string durationText(double seconds) {
  // Rounds before choosing the unit, so 59.6 becomes 60 and prints "1 min 00 s", not "60 s"; 3725
  // prints "1 h 02 min".
  long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s < 60)
    std::snprintf(text, sizeof text, "%ld s", s);
  else if (s < 3600)
    std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld h %02ld min", s / 3600, s / 60 % 60);
  return text;
}

ImportProgress::ImportProgress(std::ostream& err, bool shown, std::size_t total)
    : err_(err),
      shown_(shown),
      total_(total),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_ - redrawInterval) {}  // the first file shows at once

ImportProgress::~ImportProgress() { finish(); }

void ImportProgress::advance(std::size_t done) {
  // Stored even when no redraw is due, so that a later message shows the latest count.
  done_ = done;
  auto now = std::chrono::steady_clock::now();
  if (!shown_ || now - lastDraw_ < redrawInterval) return;
  lastDraw_ = now;
  draw();
}

void ImportProgress::message(const std::string& line) {
  wipe();
  err_ << line << "\n";
  err_.flush();
  if (shown_ && done_ > 0) draw();
}

void ImportProgress::finish() { wipe(); }

void ImportProgress::draw() {
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // The average since the start: 30 of 120 files after 10 s gives 3.0 files/s and 90 / 3 = 30 s
  // left. A zero rate leaves the estimate out, which also avoids dividing by it.
  double rate = elapsed > 0 ? done_ / elapsed : 0;
  std::string line = "Importing " + std::to_string(done_) + " of " + std::to_string(total_);
  if (rate > 0) {
    char text[64];
    std::snprintf(text, sizeof text, ", %.1f files/s, about ", rate);
    line += text + durationText((total_ - done_) / rate) + " left";
  }
  // The carriage return goes back over the old line, and the escape sequence erases what a longer
  // one left at its end.
  err_ << "\r" << line << "\033[K";
  err_.flush();
  drawn_ = true;
}

void ImportProgress::wipe() {
  if (!drawn_) return;
  err_ << "\r\033[K";
  err_.flush();
  drawn_ = false;
}

}  // namespace photos
