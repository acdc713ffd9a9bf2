// The library's own removals and moves while a racer exchanges the name being handled with
// a file of its own in the same folder: an import's staged file dropped before its stored
// name exists, an asset removed (local or offloaded), an asset offloaded, and a preview
// made again over the old one. Whatever the timing, the racer's file stays in its folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>

#include "harness/name_swapper.h"
#include "harness/temp_dir.h"
#include "library_session.h"
#include "photo_fixtures.h"
#include "photolib/library.h"
#include "platform/photos/preview_cache.h"
#include "platform/photos/resource_staging.h"

namespace {

std::string storedNameOf(photos::LibraryEditor& editor, const std::string& identifier) {
  std::string path = editor.storedResources(identifier)->front().path;
  return path.substr(path.rfind('/') + 1);
}

// The fixture photo's size.
constexpr int kWidth = 64, kHeight = 48;

photos::NewAsset photoAsset(const std::string& source) {
  photos::NewAsset asset;
  asset.pixelWidth = kWidth;
  asset.pixelHeight = kHeight;
  asset.resources.push_back({photos::ResourceType::photo, source, "photo.jpg"});
  return asset;
}

// As a catalog from before file identities were kept.
void forgetIdentities(const std::string& library) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((library + "/catalog.sqlite").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "UPDATE resources SET device = NULL, inode = NULL", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

constexpr int kTries = 100;

// A library holding one photo, the racer's target in it, and what to do while it races.
struct Race {
  photos::LibraryEditor& editor;
  std::string identifier;
  std::string storedName;
};

struct Case {
  const char* name;
  const char* folder;  // inside the library, where the racer's file is
  // Prepares the library; returns the name in `folder` the racer exchanges.
  std::function<std::string(Race&)> prepare;
  std::function<void(Race&)> act;
  bool keepsPhoto = false;  // the photo itself must stay in the library, local or offloaded
};

TEST(PhotosLibraryRace, AnExchangingRacerNeverLosesOrMovesItsFile) {
  std::unique_ptr<photos::LibraryImport> import;
  photos::StagedFile staged;
  const Case cases[] = {
      {"an import's file dropped before its stored name", "resources",
       [&](Race& race) {
         import = race.editor.beginImport();
         int source =
             ::open(race.editor.storedResources(race.identifier)->front().path.c_str(), O_RDONLY);
         staged = import->stage(source, "photo.jpg");
         ::close(source);
         return photos::stagingName(staged);
       },
       [&](Race&) {
         import->discard({staged});
         import.reset();
       }},
      {"a local asset removed", "resources", [](Race& race) { return race.storedName; },
       [](Race& race) { race.editor.remove(race.identifier); }},
      {"a local asset of an older catalog removed (known by its bytes)", "resources",
       [](Race& race) {
         forgetIdentities(race.editor.folder());
         return race.storedName;
       },
       [](Race& race) { race.editor.remove(race.identifier); }},
      {"an offloaded asset removed", "cloud",
       [](Race& race) {
         race.editor.offload(race.identifier);
         return race.storedName;
       },
       [](Race& race) { race.editor.remove(race.identifier); }},
      {"an asset offloaded", "resources", [](Race& race) { return race.storedName; },
       [](Race& race) {
         try {
           race.editor.offload(race.identifier);
         } catch (const std::runtime_error&) {
         }
       },
       true},
      {"a preview made again", "derivatives",
       [](Race& race) {
         EXPECT_TRUE(photos::makePreview(race.editor.folder(), race.storedName, 1.0));
         return race.storedName + ".jpg";
       },
       [](Race& race) { photos::makePreview(race.editor.folder(), race.storedName, 2.0); }, true},
  };
  harness::TempDir dir;
  fixtures::writePhoto(dir / "photo.jpg");
  const std::string photo = harness::read_file(dir / "photo.jpg");
  const std::string racers = "the racer's own file";
  for (const Case& c : cases) {
    int lost = 0, photoLost = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
      std::string library = dir / ("library" + std::to_string(attempt));
      {
        photos::LibraryEditor editor(library);
        Race race{editor, editor.addAsset(photoAsset(dir / "photo.jpg")), {}};
        race.storedName = storedNameOf(editor, race.identifier);
        std::string target = c.prepare(race);
        std::string folder = library + "/" + c.folder, decoy = folder + "/decoy";
        harness::write_file(decoy, racers);
        {
          harness::NameSwapper racer(std::string(folder).append("/").append(target), decoy);
          while (harness::read_file(decoy) == racers) {
          }
          c.act(race);
        }
        lost += harness::names_holding(folder, racers).size() != 1;
        if (c.keepsPhoto)
          photoLost += harness::names_holding(library + "/resources", photo).size() +
                           harness::names_holding(library + "/cloud", photo).size() !=
                       1;
      }
      std::filesystem::remove_all(library);
    }
    EXPECT_EQ(lost, 0) << c.name << ": the racer's file left its folder in " << lost << " of "
                       << kTries << " tries";
    EXPECT_EQ(photoLost, 0) << c.name << ": the photo left the library";
  }
}

}  // namespace

namespace {

// SQLite's own side files of the catalog: the last connection to close must not remove,
// by name, whatever a racer put under their names.
TEST(PhotosLibraryRace, ClosingTheCatalogNeverRemovesTheRacersFile) {
  const std::string racers = "the racer's own file";
  for (const char* sideFile : {"catalog.sqlite-wal", "catalog.sqlite-shm"}) {
    int lost = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
      harness::TempDir dir;
      std::string library = dir / "library", decoy = library + "/decoy";
      auto editor = std::make_unique<photos::LibraryEditor>(library);
      editor->create();
      ASSERT_FALSE(editor->touch("no such asset"));
      harness::write_file(decoy, racers);
      {
        harness::NameSwapper racer(library + "/" + sideFile, decoy);
        while (harness::read_file(decoy) == racers) {
        }
        editor.reset();
      }
      lost += harness::names_holding(library, racers).size() != 1;
    }
    EXPECT_EQ(lost, 0) << sideFile << ": the racer's file was removed in " << lost << " of "
                       << kTries << " tries";
  }
}

}  // namespace
