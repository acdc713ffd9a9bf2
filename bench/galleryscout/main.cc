// galleryscout against the tools a user would pick instead, in the same run:
//   galleryscout_bench BIN_DIR SCRATCH JPEG_24MP HEIC_12MP BIG_VIDEO [ASSETS]
// Search, query search and page over a library of ASSETS live photos against the sqlite3
// command on the same catalog; previews against vipsthumbnail; matching against sha256sum.
#include <cstdio>
#include <string>

#include "bench_libraries.h"
#include "service_process.h"
#include "timing.h"

namespace {

// Filled by position from argv[1] to argv[5] in main, so the order of the fields must follow the
// command line.
struct Paths {
  std::string bin, scratch, jpeg, heic, video;
};

// One word for sh, whatever the text holds: a quote inside ends the quoted part, gets
// an escaped quote, and opens a new quoted part.
std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  // For example it's becomes 'it'\''s', which sh joins back into one word; empty text gives '',
  // still one argument.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void expectSuccess(const nlohmann::json& reply, const char* what) {
  // A reply without a success field counts as a failure; the exception carries the whole reply to
  // main's handler.
  if (reply.value("success", false) != true)
    throw std::runtime_error(std::string(what) + " failed: " + reply.dump());
}

// Times the service on a new library, then sqlite3 on the same catalog file. The service gets home
// as its data folder and looks for photo-library below it, so home and folder must stay in step.
void benchSearch(const Paths& p, int count) {
  std::string home = p.scratch + "/search";
  std::string folder = home + "/photo-library";
  double built = medianSeconds(1, [&] { buildSearchLibrary(folder, p.scratch, count); });
  std::printf("library of %d live photos (two resources each) built in %.1f s\n", count, built);

  ServiceProcess service(p.bin + "/galleryscout", home);
  std::string generation;
  // Keeps the generation of the latest search, which the page request below has to name.
  auto search = [&](const nlohmann::json& request) {
    nlohmann::json reply = service.ask(request);
    expectSuccess(reply, "search");
    generation = reply["generation"];
  };
  nlohmann::json all = {{"command", "search"}};
  nlohmann::json query = {{"command", "search"}, {"query", "img_0012"}};
  search(all);  // warm the page cache, as the host's first search does
  double searchAll = medianSeconds(5, [&] { search(all); });
  double searchQuery = medianSeconds(5, [&] { search(query); });
  // The query searches left generation naming their own results: img_0012 fits only IMG_001200 to
  // IMG_001299, 100 assets, so an offset of count / 2, by default 50,000, would lie far beyond
  // them. Searching for everything again gives page the full list.
  search(all);
  double page = medianSeconds(5, [&] {
    expectSuccess(
        service.ask({{"command", "page"}, {"generation", generation}, {"offset", count / 2}}),
        "page");
  });
  long peak = service.peakKiB();

  std::string catalog = shellQuoted(folder + "/catalog.sqlite");
  std::string images = "SELECT identifier FROM assets WHERE media_type = 1";
  std::string order = " ORDER BY creation_date DESC, id";
  // The SQL sits inside double quotes for sh, so it may hold single quotes but no double quote,
  // dollar sign or backquote.
  std::string sqlAll = "sqlite3 " + catalog + " \"" + images + order + "\"";
  // In LIKE the underscore stands for any one character; the generated names have a real
  // underscore there, so this picks the same rows as a literal match.
  std::string sqlQuery = "sqlite3 " + catalog + " \"" + images +
                         " AND EXISTS (SELECT 1 FROM resources r WHERE r.asset_id = assets.id"
                         " AND lower(r.original_filename) LIKE '%img_0012%')" +
                         order + "\"";
  std::string sqlPage =
      "sqlite3 " + catalog +
      " \"SELECT a.identifier, a.pixel_width, a.pixel_height, a.favorite, a.media_subtypes,"
      " a.creation_date, (SELECT original_filename FROM resources r WHERE r.asset_id = a.id"
      " AND r.type = 1 ORDER BY position LIMIT 1) FROM assets a WHERE media_type = 1" +
      order + " LIMIT 60 OFFSET " + std::to_string(count / 2) + "\"";
  // Each sqlite3 run starts a new process and opens the catalog again, so its time includes
  // start-up, while the service stays running between requests.
  report("search, no query", searchAll, medianSeconds(5, [&] { runCommand(sqlAll); }), "sqlite3");
  report("search, query \"img_0012\"", searchQuery, medianSeconds(5, [&] { runCommand(sqlQuery); }),
         "sqlite3");
  report("page of 60 in the middle", page, medianSeconds(5, [&] { runCommand(sqlPage); }),
         "sqlite3");
  std::printf("galleryscout peak memory over these requests: %.1f MiB\n", peak / 1024.0);
}

void benchPreviews(const Paths& p) {
  std::string home = p.scratch + "/previews";
  std::vector<std::string> ids = buildPhotoLibrary(home + "/photo-library", {p.jpeg, p.heic});
  ServiceProcess service(p.bin + "/galleryscout", home);
  // A search whose page is empty: the service makes nothing ahead of the requests timed.
  expectSuccess(service.ask({{"command", "search"}, {"offset", ids.size()}}), "search");
  const char* names[] = {"preview of a 24-megapixel JPEG", "preview of a 12-megapixel HEIC"};
  const std::string* files[] = {&p.jpeg, &p.heic};
  for (int i = 0; i < 2; ++i) {
    nlohmann::json request = {{"command", "thumbnail"}, {"id", ids[i]}};
    auto preview = [&] {
      nlohmann::json reply = service.ask(request);
      if (!reply.contains("dataUrl")) throw std::runtime_error("no preview: " + reply.dump());
    };
    // The first decodes the photo and makes its derivative; the others use the derivative.
    double decoded = medianSeconds(1, preview);
    double ours = medianSeconds(5, preview);
    std::string out = p.scratch + "/vipsthumbnail-out.jpg[Q=75]";
    double theirs = medianSeconds(5, [&] {
      runCommand("vipsthumbnail " + shellQuoted(*files[i]) + " --size 320x320 -o " +
                 shellQuoted(out));
    });
    report(std::string(names[i]) + ", decoded", decoded, theirs, "vipsthumbnail");
    report(std::string(names[i]) + ", from its derivative", ours, theirs, "vipsthumbnail");
  }
}

// A page of 60 previews as the host asks for them, once the derivatives exist, against
// making the same 60 previews with vipsthumbnail.
void benchPreviewPage(const Paths& p) {
  constexpr int pagePhotos = 60;
  std::string home = p.scratch + "/page";
  std::vector<std::string> photos(pagePhotos, p.heic);
  std::vector<std::string> ids = buildPhotoLibrary(home + "/photo-library", photos);
  ServiceProcess service(p.bin + "/galleryscout", home);
  // As above: each derivative is made when its request asks, not ahead of it.
  expectSuccess(service.ask({{"command", "search"}, {"offset", ids.size()}}), "search");
  auto page = [&] {
    for (const std::string& id : ids) {
      nlohmann::json reply = service.ask({{"command", "thumbnail"}, {"id", id}});
      if (!reply.contains("dataUrl")) throw std::runtime_error("no preview: " + reply.dump());
    }
  };
  double first = medianSeconds(1, page);  // every derivative made on demand
  double cached = medianSeconds(5, page);
  std::string out = shellQuoted(p.scratch + "/vipsthumbnail-out.jpg[Q=75]");
  double theirs = medianSeconds(1, [&] {
    for (int i = 0; i < pagePhotos; ++i)
      runCommand("vipsthumbnail " + shellQuoted(p.heic) + " --size 320x320 -o " + out);
  });
  report("page of 60 previews of 12-megapixel HEICs, derivatives made", first, theirs,
         "vipsthumbnail");
  report("page of 60 previews of 12-megapixel HEICs, from derivatives", cached, theirs,
         "vipsthumbnail");
}

void benchMatch(const Paths& p) {
  std::string home = p.scratch + "/match";
  // Writes 2000 files of 1 MiB, about 2 GiB in the scratch folder.
  MatchLibrary library = buildMatchLibrary(home + "/photo-library", p.scratch, 2000, 500, 1 << 20);
  ServiceProcess service(p.bin + "/galleryscout", home);
  nlohmann::json request = {{"command", "match-verified-album"}, {"items", library.items}};
  std::size_t matched = 0;
  // The last run's count goes into the label, where 500 shows that every item found a match; a
  // reply without matches would show 0.
  double ours = medianSeconds(3, [&] { matched = service.ask(request)["matches"].size(); });
  std::string list;
  for (const std::string& f : library.files) list += " " + shellQuoted(f);
  // One sha256sum process hashes just the 500 matching files, not the other 1500.
  double theirs = medianSeconds(3, [&] { runCommand("sha256sum" + list); });
  report("match, 2000 assets, 500 of 1 MiB match (" + std::to_string(matched) + ")", ours, theirs,
         "sha256sum");
}

void benchBigVideo(const Paths& p) {
  std::string home = p.scratch + "/video";
  // Hashed before either timing starts, so neither figure includes this pass.
  std::string digest = sha256File(p.video);
  nlohmann::json items = buildVideoLibrary(home + "/photo-library", p.video, digest);
  ServiceProcess service(p.bin + "/galleryscout", home);
  std::size_t matched = 0;
  double ours = medianSeconds(1, [&] {
    matched =
        service.ask({{"command", "match-verified-album"}, {"items", items}})["matches"].size();
  });
  double theirs = medianSeconds(1, [&] { runCommand("sha256sum " + shellQuoted(p.video)); });
  report("match of one 2 GiB video (" + std::to_string(matched) + ")", ours, theirs, "sha256sum");
  // The peak covers the service's whole life, in which it answered just this one request.
  std::printf("galleryscout peak memory hashing it: %.1f MiB\n", service.peakKiB() / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: galleryscout_bench BIN_DIR SCRATCH JPEG HEIC VIDEO [ASSETS]\n");
    return 2;
  }
  Paths p{argv[1], argv[2], argv[3], argv[4], argv[5]};
  int assets = argc > 6 ? std::stoi(argv[6]) : 100000;
  // Each benchmark has its own data folder and its own service process, which ends before the next
  // benchmark starts. An exception skips the rest, but lines already reported stay printed.
  try {
    benchSearch(p, assets);
    benchPreviews(p);
    benchPreviewPage(p);
    benchMatch(p);
    benchBigVideo(p);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "galleryscout_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
