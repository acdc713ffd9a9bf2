/*
 * Times callbacks, runs shell commands and prints comparison lines.
 */
#include "timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

double medianSeconds(int runs, const std::function<void()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // Needs at least one run; an even number gives the upper of the two middle times, so of four
  // runs the third.
  return times[times.size() / 2];
}

void runCommand(const std::string& command) {
  if (std::system((command + " >/dev/null").c_str()) != 0)
    throw std::runtime_error("command failed: " + command);
}

void report(const std::string& what, double ours, double theirs, const std::string& tool) {
  // A ratio below 1 means galleryscout was faster: 50 ms against 200 ms prints 0.25.
  std::printf("%-44s galleryscout %8.1f ms   %-14s %8.1f ms   ratio %.2f\n", what.c_str(),
              ours * 1000, tool.c_str(), theirs * 1000, ours / theirs);
  std::fflush(stdout);
}
