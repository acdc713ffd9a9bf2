// galleryscout's search and pages on large catalogs against sqlite3 running the same
// selection and order on the same catalog, alternately in one run:
//   galleryscout_search_bench BIN_DIR SCRATCH ASSETS...
// Each catalog is made by photolib (its schema) and filled with live photos by SQL inserts,
// so a million assets take seconds, not an import of a million files.
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "service_process.h"
#include "timing.h"

namespace {

constexpr double kFirstDate = 1420070400;  // 2015-01-01T00:00:00Z
constexpr double kYears = 10;
constexpr double kYearSeconds = 365.25 * 86400;
constexpr int kRuns = 5;

// Median seconds for each kind of request to the service, the sql fields holding the same for the
// sqlite3 command, and the service's peak memory. Pages have no sqlite3 figure here.
struct Figures {
  double all = 0, year = 0, favorites = 0, name = 0, pageNear = 0, pageFar = 0;
  double sqlAll = 0, sqlYear = 0, sqlFavorites = 0, sqlName = 0;
  double peakMiB = 0;
};

// Live photos, one photo and one paired video each, dated evenly over ten years; every
// seventh a favourite. The folded names are the lower-cased ASCII names, as photolib keeps
// them.
std::string fillSql(int count) {
  const double step = kYears * kYearSeconds / count;
  // The recursive table counts i from 0 to count - 1: its WHERE tests a row before adding one, so
  // count 3 yields 0, 1, 2. Ids are i + 1, which is why the names use id - 1 and asset 1 is
  // IMG_000000. The hex of i ends each identifier and keeps it unique whatever random() gives. One
  // transaction holds all three inserts.
  return "BEGIN;"
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(count - 1) +
         ")"
         " INSERT INTO assets(id, identifier, media_type, media_subtypes, pixel_width,"
         " pixel_height, favorite, creation_date, modification_date)"
         " SELECT i + 1, printf('%08X-%04X-4%03X-8%03X-%012X/L0/001', abs(random()) % 4294967296,"
         " abs(random()) % 65536, abs(random()) % 4096, abs(random()) % 4096, i), 1, 8, 4032,"
         " 3024, i % 7 = 0, " +
         std::to_string(kFirstDate) + " + i * " + std::to_string(step) +
         ", 1700000000.5 FROM n;"
         "INSERT INTO resources(asset_id, position, type, original_filename, stored_name, size,"
         " folded_name) SELECT id, 0, 1, printf('IMG_%06d.JPG', id - 1),"
         " printf('%s-0.jpg', id), 2000000, printf('img_%06d.jpg', id - 1) FROM assets;"
         "INSERT INTO resources(asset_id, position, type, original_filename, stored_name, size,"
         " folded_name) SELECT id, 1, 9, printf('IMG_%06d.MOV', id - 1),"
         " printf('%s-1.mov', id), 3000000, printf('img_%06d.mov', id - 1) FROM assets;"
         "COMMIT;";
}

std::string buildCatalog(const std::string& bin, const std::string& home, int count) {
  const std::string folder = home + "/photo-library";
  // photolib has to run first, because the inserts below need the tables it creates. runCommand
  // throws on failure, so the fill never starts without them.
  runCommand("mkdir -p '" + home + "' && '" + bin + "/photolib' --library '" + folder +
             "' access authorized");
  const std::string sqlFile = home + "/fill.sql";
  // The temporary stream closes at the end of this statement, so the script is fully written
  // before sqlite3 reads it.
  std::ofstream(sqlFile) << fillSql(count);
  runCommand("sqlite3 '" + folder + "/catalog.sqlite' < '" + sqlFile + "'");
  return folder + "/catalog.sqlite";
}

void expectSuccess(const nlohmann::json& reply) {
  // A reply without the field counts as failed.
  if (reply.value("success", false) != true)
    throw std::runtime_error("request failed: " + reply.dump());
}

Figures measure(const std::string& bin, const std::string& scratch, int count) {
  const std::string home = scratch + "/" + std::to_string(count);
  const std::string catalog = buildCatalog(bin, home, count);
  // Started after the fill, so even its first request meets the finished catalog.
  ServiceProcess service(bin + "/galleryscout", home);
  const nlohmann::json all = {{"command", "search"}};
  const nlohmann::json year = {{"command", "search"}, {"year", 2020}};
  const nlohmann::json favorites = {{"command", "search"}, {"favorite", true}};
  const nlohmann::json name = {{"command", "search"}, {"query", "img_01"}};
  std::string generation;
  // Keeps the generation of the latest search, which the page requests below send back. Success is
  // checked first, so a failed reply is reported with its text before the field is read.
  auto ask = [&](const nlohmann::json& request) {
    nlohmann::json reply = service.ask(request);
    expectSuccess(reply);
    generation = reply["generation"];
  };
  // The same selection and order as each search; sqlite3 prints the identifiers.
  const std::string images = "SELECT identifier FROM assets WHERE media_type = 1";
  const std::string order = " ORDER BY creation_date DESC, id";
  // The condition is appended to a WHERE clause, so it must be empty or begin with " AND".
  auto sqlite = [&](const std::string& where) {
    return "sqlite3 '" + catalog + "' \"" + images + where + order + "\"";
  };
  const std::string sqlAll = sqlite("");
  // From 2020-01-01 up to but not including 2021-01-01, both in UTC.
  const std::string sqlYear =
      sqlite(" AND creation_date >= 1577836800 AND creation_date < 1609459200");
  const std::string sqlFavorites = sqlite(" AND favorite = 1");
  // In LIKE the underscore stands for any one character. With names of six digits the pattern
  // finds numbers 010000 to 019999, so a catalog of 10000 assets or fewer has no match.
  const std::string sqlName = sqlite(
      " AND EXISTS (SELECT 1 FROM resources r WHERE r.asset_id = assets.id"
      " AND lower(r.original_filename) LIKE '%img_01%')");
  ask(all);  // the page cache warm for both sides, as the host's first search leaves it
  runCommand(sqlAll);

  Figures f;
  // Each service figure is followed at once by its sqlite3 figure, so a slow spell of the machine
  // is likelier to touch both sides than one.
  f.all = medianSeconds(kRuns, [&] { ask(all); });
  f.sqlAll = medianSeconds(kRuns, [&] { runCommand(sqlAll); });
  f.year = medianSeconds(kRuns, [&] { ask(year); });
  f.sqlYear = medianSeconds(kRuns, [&] { runCommand(sqlYear); });
  f.favorites = medianSeconds(kRuns, [&] { ask(favorites); });
  f.sqlFavorites = medianSeconds(kRuns, [&] { runCommand(sqlFavorites); });
  f.name = medianSeconds(kRuns, [&] { ask(name); });
  f.sqlName = medianSeconds(kRuns, [&] { runCommand(sqlName); });
  // The last search was by name, so generation now stands for that narrower result. Searching for
  // everything again makes the pages below run over the whole library.
  ask(all);
  // Integer division rounds a fiftieth of the library down to a multiple of 60: 1000000 assets
  // give 20000, then 333 * 60 = 19980. Below 3000 assets the result is 0.
  const int far = count / 50 / 60 * 60;
  auto page = [&](int offset) {
    return medianSeconds(kRuns, [&] {
      expectSuccess(
          service.ask({{"command", "page"}, {"generation", generation}, {"offset", offset}}));
    });
  };
  f.pageNear = page(60);
  f.pageFar = page(far);
  // A high-water mark, so it is read after the last request to cover them all.
  f.peakMiB = service.peakKiB() / 1024.0;
  runCommand("rm -rf '" + home + "'");
  return f;
}

void print(int count, const Figures& f) {
  std::printf("== %d assets (live photos, two resources each)\n", count);
  report("search, no query (limit 1.00)", f.all, f.sqlAll, "sqlite3");
  report("search, a year (limit 1.00)", f.year, f.sqlYear, "sqlite3");
  report("search, favourites (limit 1.00)", f.favorites, f.sqlFavorites, "sqlite3");
  report("search, name \"img_01\" (limit 0.25)", f.name, f.sqlName, "sqlite3 LIKE");
  // Figures does not carry the far offset, so this repeats the expression in measure, and the two
  // must change together. The limits are only printed; nothing here compares a figure with them.
  std::printf("page at offset 60 %.2f ms, at offset %d %.2f ms (limit 5 ms)\n", f.pageNear * 1000,
              count / 50 / 60 * 60, f.pageFar * 1000);
  std::printf("galleryscout peak memory %.1f MiB (limit 200 MiB)\n", f.peakMiB);
  // Shows this size's figures before the next catalog is built, even when the output goes to a
  // pipe.
  std::fflush(stdout);
}

// Prints how many times each figure grew beside how many times the library did. From 100000 to
// 1000000 assets n is 10; a search going from 0.02 s to 0.1 s prints x5.0, which is slower growth
// than linear.
void printGrowth(int small, const Figures& a, int large, const Figures& b) {
  const double n = static_cast<double>(large) / small;
  std::printf("== growth from %d to %d assets (x%.0f; linear is x%.0f)\n", small, large, n, n);
  const std::pair<const char*, std::pair<double, double>> rows[] = {
      {"search, no query", {a.all, b.all}},
      {"search, a year", {a.year, b.year}},
      {"search, favourites", {a.favorites, b.favorites}},
      {"search, name", {a.name, b.name}},
      {"page at offset 60", {a.pageNear, b.pageNear}},
      {"peak memory", {a.peakMiB, b.peakMiB}},
  };
  for (const auto& [what, times] : rows)
    std::printf("%-24s x%.1f\n", what, times.second / times.first);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: galleryscout_search_bench BIN_DIR SCRATCH ASSETS...\n");
    return 2;
  }
  try {
    std::vector<std::pair<int, Figures>> results;
    for (int i = 3; i < argc; ++i) {
      const int count = std::stoi(argv[i]);
      results.emplace_back(count, measure(argv[1], argv[2], count));
      print(count, results.back().second);
    }
    // Compares neighbours in the order given on the command line; with a single size the loop does
    // not run.
    for (std::size_t i = 1; i < results.size(); ++i)
      printGrowth(results[i - 1].first, results[i - 1].second, results[i].first, results[i].second);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "galleryscout_search_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
