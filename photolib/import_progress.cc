/*
 * Keeps one status line at the end of the terminal output and replaces it in place. advance()
 * records the count and calls draw() at a limited pace; message() and finish() go through wipe(),
 * which uses drawn_ to clear the line only if one is showing.
 */
#include "photolib/import_progress.h"

#include <cmath>

namespace photos {
namespace {

constexpr auto redrawInterval = std::chrono::milliseconds(100);
constexpr long secondsPerMinute = 60;
constexpr long secondsPerHour = 3600;

}  // namespace

// Rounds to whole seconds before choosing the unit, so 59.7 gives "1 min 00 s" and not "60 s";
// 3725 gives "1 h 02 min", its seconds dropped.
std::string durationText(double seconds) {
  long s = std::lround(seconds);
  std::string text;
  auto two = [](long n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  if (s < secondsPerMinute)
    text = std::to_string(s) + " s";
  else if (s < secondsPerHour)
    text = std::to_string(s / secondsPerMinute) + " min " + two(s % secondsPerMinute) + " s";
  else
    text = std::to_string(s / secondsPerHour) + " h " +
           two(s / secondsPerMinute % secondsPerMinute) + " min";
  return text;
}

ImportProgress::ImportProgress(std::ostream& err, bool shown, std::size_t total)
    : err_(err),
      shown_(shown),
      total_(total),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_ - redrawInterval) {}  // the first file shows at once

ImportProgress::~ImportProgress() { finish(); }

// Stores done even when no redraw is due, so the line message() puts back has the latest count.
void ImportProgress::advance(std::size_t done) {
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
  double rate = elapsed > 0 ? done_ / elapsed : 0;
  std::string line = "Importing " + std::to_string(done_) + " of " + std::to_string(total_);
  if (rate > 0) {
    // Works in whole tenths so that rounding carries: 2.96 becomes 30 and prints as "3.0".
    long tenths = std::lround(rate * 10);
    line += ", " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
            " files/s, about " + durationText((total_ - done_) / rate) + " left";
  }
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
