// A large import of a mixed tree under the sanitizers: 12 and 2 megapixel JPEGs upright and
// turned, a Display P3 one, PNGs with and without alpha, HEICs, in year and month folders,
// on every core and pinned to two. What AddressSanitizer and UndefinedBehaviorSanitizer
// find in the workers, the hand-offs, the previews and the catalog batches ends photolib
// and fails the test. Without a sanitizer it would only repeat the other import tests
// slowly, so it runs in the sanitizer builds alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/fixtures.h"
#include "library_session.h"
#include "photo_fixtures.h"

namespace {

struct Source {
  std::string name;  // with the extension that picks the format
  int copies;
};

// A few distinct photos, each linked under many names: the import reads every name as a
// file of its own, and making the tree costs a few encodes.
std::vector<Source> writeSources(const std::string& folder) {
  auto photo = [&](const std::string& name, int width, int height, int orientation, int seed) {
    fixtures::PhotoSpec spec = fixtures::sized(width, height, orientation);
    spec.seed = seed;
    fixtures::writePhoto(folder + "/" + name, spec);
  };
  photo("camera.jpg", 4000, 3000, 1, 1);
  photo("camera-turned.jpg", 4000, 3000, 6, 2);
  photo("phone.jpg", 1600, 1200, 1, 3);
  photo("phone-turned.jpg", 1600, 1200, 8, 4);
  photo("phone-upside-down.jpg", 1600, 1200, 3, 5);
  fixtures::writePatch(folder + "/p3.jpg", {40, 200, 60}, fixtures::Profile::displayP3, 1600, 1200);
  photo("screen.png", 1600, 1200, 1, 6);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(800) * 600 * 4, 128);
  fixtures::writePixels(folder + "/alpha.png", rgba, 800, 600, 4);
  photo("phone.heic", 1600, 1200, 1, 7);
  photo("phone-turned.heic", 1200, 1600, 6, 8);
  return {{"camera.jpg", 80},
          {"camera-turned.jpg", 80},
          {"phone.jpg", 500},
          {"phone-turned.jpg", 300},
          {"phone-upside-down.jpg", 100},
          {"p3.jpg", 120},
          {"screen.png", 240},
          {"alpha.png", 160},
          {"phone.heic", 120},
          {"phone-turned.heic", 100}};
}

// The tree: each source linked under IMG_n names spread over year/month folders.
int linkTree(const std::string& sources, const std::vector<Source>& list, const std::string& tree) {
  int n = 0;
  for (const Source& source : list) {
    const std::string extension = source.name.substr(source.name.rfind('.'));
    for (int k = 0; k < source.copies; ++k, ++n) {
      const std::string folder =
          tree + "/" + std::to_string(2015 + n % 8) + "/" + std::to_string(1 + n / 8 % 12);
      std::filesystem::create_directories(folder);
      const std::string name = folder + "/IMG_" + std::to_string(n) + extension;
      EXPECT_EQ(link((sources + "/" + source.name).c_str(), name.c_str()), 0) << name;
    }
  }
  return n;
}

TEST(PhotolibImportUnderSanitizers, AMixedTreeImportsCleanlyOnEveryCoreAndOnTwo) {
#ifndef PHOTOTOOLS_SANITIZE
  GTEST_SKIP() << "only worth its time in a sanitizer build";
#endif
  LibrarySession lib;
  const std::string sources = lib.file("sources"), tree = lib.file("tree");
  ASSERT_EQ(mkdir(sources.c_str(), 0700), 0);
  const int files = linkTree(sources, writeSources(sources), tree);
  const std::string summary =
      "Imported " + std::to_string(files) + " files, skipped 0 duplicates, refused 0, failed 0.\n";

  struct Run {
    const char* cores;
    std::vector<std::string> prefix;
  } runs[] = {{"every core", {}}, {"two cores", {"/usr/bin/taskset", "-c", "0,1"}}};
  for (const Run& run : runs) {
    std::filesystem::remove_all(lib.folder());
    harness::RunOptions options;
    std::string program = harness::program_path("photolib");
    options.args = {"--library", lib.folder(), "import", "--quiet", tree};
    if (!run.prefix.empty()) {
      options.args.insert(options.args.begin(), program);
      options.args.insert(options.args.begin(), run.prefix.begin() + 1, run.prefix.end());
      program = run.prefix.front();
    }
    options.timeout = std::chrono::minutes(5);
    harness::RunResult r = harness::run(program, options);
    EXPECT_EQ(r.status, 0) << run.cores << ", signal " << r.signal << ":\n" << r.err;
    EXPECT_EQ(r.out, summary) << run.cores;
    EXPECT_EQ(r.err, "") << run.cores;
    EXPECT_EQ(folderEntries(lib.folder() + "/resources").size(), static_cast<std::size_t>(files))
        << run.cores;
    EXPECT_EQ(folderEntries(lib.folder() + "/derivatives").size(), static_cast<std::size_t>(files))
        << run.cores << ": a preview per photo";
  }
}

}  // namespace
