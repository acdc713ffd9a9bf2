// A photo library in a temporary XDG_DATA_HOME, built with the real photolib and served
// by the real galleryscout, the way the host's machine has them.
#pragma once

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "harness/run_program.h"
#include "harness/temp_dir.h"

using nlohmann::json;

class LibrarySession {
 public:
  std::string dataHome() const { return dir_.path() + "/data"; }
  std::string folder() const { return dataHome() + "/photo-library"; }
  std::string file(const std::string& name) const { return dir_ / name; }

  // photolib with --library pointing at this library.
  harness::RunResult photolib(std::vector<std::string> args) const;
  // photolib that must succeed; returns its standard output.
  std::string photolibOk(std::vector<std::string> args) const;
  // Imports and returns the new asset's identifier.
  std::string import(std::vector<std::string> args) const;
  // Each line of `photolib list`, parsed.
  std::vector<json> list() const;
  std::vector<json> albums() const;
  json listed(const std::string& identifier) const;

  // Runs galleryscout over the request lines; returns the parsed replies.
  std::vector<json> serve(const std::vector<json>& requests, std::string tz = "UTC") const;
  json serveOne(const json& request, std::string tz = "UTC") const;
  harness::RunResult galleryscout(const std::string& input, std::string tz = "UTC") const;

 private:
  harness::TempDir dir_;
};

// A galleryscout process held open, so that a request can use what an earlier reply of
// the same run said (a generation, match objects). Ends when the object goes away.
class LiveService {
 public:
  explicit LiveService(const LibrarySession& library, const std::string& tz = "UTC");
  ~LiveService();
  LiveService(const LiveService&) = delete;
  LiveService& operator=(const LiveService&) = delete;

  // Sends one request line and waits (up to 30 seconds) for its reply line.
  json ask(const json& request);

 private:
  int pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;
};

// The names in a folder, without "." and "..".
std::set<std::string> folderEntries(const std::string& path);

// True when the galleryscout program has been built.
bool galleryscoutBuilt();
