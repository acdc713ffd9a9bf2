// Small helpers for building sample folders with exact sizes and times.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "harness/run_program.h"

namespace shelfscan_test {

// Sets the modification (and access) time without following a final symbolic link.
void set_time(const std::string& path, long long seconds, long nanoseconds);

// Writes a file and gives it the modification time seconds.nanoseconds.
void make_file(const std::string& path, const std::string& bytes, long long seconds = 1700000000,
               long nanoseconds = 0);

// Bytes that differ from position to position, so a shifted or repeated block shows.
std::string sample_bytes(size_t size);

// Every byte as two lowercase hex digits.
std::string hex(const std::string& bytes);

struct stat status_of(const std::string& path);  // without following a final link

long long mtime_ms_of(const std::string& path);

harness::RunResult shelfscan(std::vector<std::string> args);

}  // namespace shelfscan_test
