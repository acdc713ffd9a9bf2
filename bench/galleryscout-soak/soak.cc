// Soak of galleryscout: one long-lived service answers a long run of mixed requests
// against a library of many assets, the way a host keeps it open all day. Reports the
// throughput and the resident memory early in the run and at its end.
//
// Usage: galleryscout_soak GALLERYSCOUT SCRATCH PHOTO PHOTO_SHA256 [ASSETS] [REQUESTS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/galleryscout/service_process.h"
#include "photolib/library.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Library {
  std::vector<std::string> identifiers;
  Json items = Json::array();  // verified import items of the first few assets
};

std::string numbered(const char* pattern, int n) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, n);
  return name;
}

Library buildLibrary(const std::string& folder, const std::string& photo,
                     const std::string& photoSha256, int count) {
  photos::LibraryEditor editor(folder);
  Library library;
  const double start = 1420070400;  // 2015-01-01
  const double step = 10 * 365.25 * 86400 / count;
  for (int first = 0; first < count; first += 2000) {
    std::vector<photos::NewAsset> batch;
    for (int i = first; i < std::min(count, first + 2000); ++i) {
      photos::NewAsset asset;
      asset.pixelWidth = 64;
      asset.pixelHeight = 48;
      asset.favorite = i % 7 == 0;
      asset.creationDate = start + i * step;
      asset.resources = {{photos::ResourceType::photo, photo, numbered("IMG_%06d.JPG", i)}};
      batch.push_back(asset);
    }
    for (std::string& id : editor.addAssets(batch)) library.identifiers.push_back(std::move(id));
  }
  for (int i = 0; i < 5; ++i) {
    library.items.push_back(
        {{"id", i}, {"files", {{{"name", numbered("IMG_%06d.JPG", i)}, {"sha256", photoSha256}}}}});
  }
  editor.setAuthorizationStatus(photos::AuthorizationStatus::authorized);
  return library;
}

// The requests a host sends while the user browses, with the odd bad line and import check.
class Workload {
 public:
  explicit Workload(const Library& library) : library_(library) {}

  // Per thousand requests: three searches (one with a query every fifth thousand), one
  // preview, fifty pages, two hundred and fifty failures of every cheap kind, the rest
  // status polls; an import check and an album creation every twenty thousand.
  std::string next(int n) {
    const int pick = n % 1000;
    if (pick == 0 || generation_.empty()) return Json{{"command", "search"}}.dump();
    if (pick == 1)
      return Json{{"command", "search"}, {"year", 2015 + static_cast<int>(random_() % 10)}}.dump();
    if (pick == 2 && n % 5000 == 2) {
      return Json{{"command", "search"}, {"query", "img_00" + std::to_string(random_() % 10)}}
          .dump();
    }
    if (pick == 3) return Json{{"command", "thumbnail"}, {"id", anyIdentifier()}}.dump();
    if (n % 20000 == 4)
      return Json{{"command", "match-verified-album"}, {"items", library_.items}}.dump();
    if (n % 20000 == 5) return createRequest();
    if (pick >= 10 && pick < 60) {
      return Json{{"command", "page"},
                  {"generation", generation_},
                  {"offset", static_cast<int>(random_() % 10100)}}
          .dump();
    }
    if (pick >= 60 && pick < 110) return "{\"command\":\"page\",\"generation\":\"stale\"}";
    if (pick >= 110 && pick < 160) return "not json \xff";
    if (pick >= 160 && pick < 210) return Json{{"command", "Unknown"}}.dump();
    if (pick >= 210 && pick < 260)
      return Json{{"command", "thumbnail"}, {"id", "not in the results"}}.dump();
    if (pick >= 260 && pick < 310) return Json{{"command", "search"}, {"year", 1000000}}.dump();
    return Json{{"command", "status"}}.dump();
  }

  void observe(const std::string& reply) {
    const auto at = reply.find("\"generation\":\"");
    if (at != std::string::npos) generation_ = reply.substr(at + 14, 36);
    const auto matches = reply.find("\"matches\":[");
    if (matches != std::string::npos) lastMatches_ = Json::parse(reply)["matches"];
  }

 private:
  std::string anyIdentifier() {
    return library_.identifiers[random_() % library_.identifiers.size()];
  }

  // Alternately a valid album of the last matches and one whose modification is off.
  std::string createRequest() {
    Json matches = lastMatches_;
    if (matches.empty())
      matches = Json::array({{{"asset", anyIdentifier()}, {"modification", 1.5}}});
    if (++creations_ % 2 == 0) matches[0]["modification"] = 1.5;
    return Json{{"command", "create-verified-album"}, {"title", "Soak"}, {"matches", matches}}
        .dump();
  }

  const Library& library_;
  std::mt19937 random_{7};
  std::string generation_;
  Json lastMatches_ = Json::array();
  int creations_ = 0;
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s GALLERYSCOUT SCRATCH PHOTO PHOTO_SHA256 [ASSETS] [REQUESTS]\n",
                 argv[0]);
    return 2;
  }
  const std::string program = argv[1], scratch = argv[2], photo = argv[3], photoSha256 = argv[4];
  const int assets = argc > 5 ? std::atoi(argv[5]) : 10000;
  const int requests = argc > 6 ? std::atoi(argv[6]) : 1000000;
  try {
    auto built = Clock::now();
    const Library library = buildLibrary(scratch + "/photo-library", photo, photoSha256, assets);
    std::printf("library: %d assets built in %.1f s\n", assets, secondsSince(built));

    ServiceProcess service(program, scratch);
    Workload workload(library);
    const int warmUp = std::min(requests / 20, 50000);
    long startRss = 0;
    long failures = 0;
    auto start = Clock::now();
    Clock::time_point measured = start;
    for (int n = 0; n < requests; ++n) {
      if (n == warmUp) {
        startRss = service.memoryKiB("VmRSS");
        measured = Clock::now();
        std::printf("after %d requests: RSS %ld KiB\n", n, startRss);
      }
      const std::string reply = service.askLine(workload.next(n));
      if (reply.find("\"success\":false") != std::string::npos) ++failures;
      workload.observe(reply);
      if (n > 0 && n % 100000 == 0)
        std::printf("  %7d requests: RSS %ld KiB\n", n, service.memoryKiB("VmRSS"));
      std::fflush(stdout);
    }
    const double seconds = secondsSince(start);
    const long endRss = service.memoryKiB("VmRSS");
    std::printf(
        "requests: %d in %.1f s, %.0f requests/s (%ld failure replies, as the mix intends)\n",
        requests, seconds, requests / seconds, failures);
    std::printf("after the warm-up: %.0f requests/s\n",
                (requests - warmUp) / secondsSince(measured));
    std::printf("RSS: %ld KiB after the warm-up, %ld KiB at the end (%+.1f%%), peak %ld KiB\n",
                startRss, endRss, 100.0 * (endRss - startRss) / startRss,
                service.memoryKiB("VmHWM"));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "soak failed: %s\n", error.what());
    return 1;
  }
  return 0;
}
