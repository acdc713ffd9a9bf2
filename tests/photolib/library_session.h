// A photo library in a temporary XDG_DATA_HOME, built with the real photolib and served
// by the real galleryscout, the way the host's machine has them.
#pragma once

#include <nlohmann/json.hpp>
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

// True when the galleryscout program has been built.
bool galleryscoutBuilt();
