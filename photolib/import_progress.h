// The progress line of an import on a terminal: files done of the total, the rate and the
// time left, redrawn in place at most a few times a second, and wiped before any other
// message and at the end. Silent when the stream is not a terminal or when asked.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace photos {

class ImportProgress {
 public:
  ImportProgress(std::ostream& err, bool shown, std::size_t total);
  ~ImportProgress();

  void advance(std::size_t done);         // redraws when enough time has passed
  void message(const std::string& line);  // one line of its own, above the progress
  void finish();

 private:
  void draw();
  void wipe();

  std::ostream& err_;
  bool shown_;
  bool drawn_ = false;
  std::size_t total_;
  std::size_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

// "12 s", "3 min 05 s", "1 h 02 min".
std::string durationText(double seconds);

}  // namespace photos
