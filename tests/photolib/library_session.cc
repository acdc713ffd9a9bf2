/*
 * Runs the photolib and galleryscout programs against one temporary library and parses the JSON
 * lines they print. photolib() puts --library in front of every command, and photolibOk(),
 * import(), list() and albums() build on it. photolibOk() and serve() record a test failure on a
 * nonzero status or on any error output, but with EXPECT, so the caller carries on with whatever
 * was printed.
 */
#include "library_session.h"

#include <gtest/gtest.h>

#include <sstream>

harness::RunResult LibrarySession::photolib(std::vector<std::string> args) const {
  args.insert(args.begin(), {"--library", folder()});
  harness::RunOptions options;
  options.args = args;
  options.env["TZ"] = "UTC";
  return harness::run(harness::program_path("photolib"), options);
}

std::string LibrarySession::photolibOk(std::vector<std::string> args) const {
  harness::RunResult r = photolib(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

std::string LibrarySession::import(std::vector<std::string> args) const {
  args.insert(args.begin(), "import");
  std::string out = photolibOk(args);
  // Only the last line break goes; output of several lines keeps those in between.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

static std::vector<json> jsonLines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  // A blank or malformed line makes json::parse throw, which fails the calling test.
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

std::vector<json> LibrarySession::list() const { return jsonLines(photolibOk({"list"})); }

std::vector<json> LibrarySession::albums() const { return jsonLines(photolibOk({"albums"})); }

json LibrarySession::listed(const std::string& identifier) const {
  for (const json& asset : list())
    if (asset["id"] == identifier) return asset;
  // A null value stands for "not listed", which callers test with is_null().
  return nullptr;
}

harness::RunResult LibrarySession::galleryscout(const std::string& input, std::string tz) const {
  harness::RunOptions options;
  options.input = input;
  options.env["XDG_DATA_HOME"] = dataHome();
  options.env["TZ"] = tz;
  return harness::run(harness::program_path("galleryscout"), options);
}

std::vector<json> LibrarySession::serve(const std::vector<json>& requests, std::string tz) const {
  std::string input;
  // dump() without an indent escapes line breaks inside strings, so each request stays on one
  // line.
  for (const json& r : requests) input += r.dump() + "\n";
  harness::RunResult r = galleryscout(input, tz);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  return jsonLines(r.out);
}

json LibrarySession::serveOne(const json& request, std::string tz) const {
  auto replies = serve({request}, tz);
  // No reply and too many replies both come back as null.
  return replies.size() == 1 ? replies[0] : json(nullptr);
}

bool galleryscoutBuilt() { return harness::exists(harness::program_path("galleryscout")); }
