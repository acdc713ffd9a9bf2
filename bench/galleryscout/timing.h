// Timing helpers: the median of a few runs, so one noisy run on a shared machine does
// not decide a figure.
#pragma once

#include <functional>
#include <string>

// Seconds taken by fn, median of runs.
double medianSeconds(int runs, const std::function<void()>& fn);

// Runs a shell command line, its output thrown away; throws when it fails.
void runCommand(const std::string& command);

void report(const std::string& what, double ours, double theirs, const std::string& tool);
