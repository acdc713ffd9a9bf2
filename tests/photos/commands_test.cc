// photolib's commands, run as a program against a library in a temporary folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "library_session.h"
#include "photo_fixtures.h"

namespace {

std::vector<std::string> folderEntries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
  }
  return names;
}

// Upper-case hexadecimal and hyphens in the 8-4-4-4-12 pattern, then "/L0/001".
bool isAssetIdentifier(const std::string& id) {
  if (id.size() != 43 || !id.ends_with("/L0/001")) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    char c = id[i];
    if (hyphen ? c != '-' : !(std::isdigit(c) || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool isStoredName(const std::string& name) {
  return name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void setModificationTime(const std::string& path, time_t seconds, long nanoseconds) {
  timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(PhotolibCommands, ImportPrintsIdentifierAndListShowsTheAsset) {
  LibrarySession lib;
  fixtures::writePhoto(lib.file("IMG_0001.JPG"), fixtures::takenAt("2021:03:04 05:06:07"));
  double before = now();
  std::string id = lib.import({lib.file("IMG_0001.JPG")});
  EXPECT_TRUE(isAssetIdentifier(id)) << id;

  json asset = lib.listed(id);
  ASSERT_FALSE(asset.is_null());
  EXPECT_EQ(asset["mediaType"], 1);
  EXPECT_EQ(asset["favorite"], false);
  EXPECT_EQ(asset["createdAt"], 1614834367.0);  // the EXIF date, read as UTC here
  EXPECT_GE(asset["modification"].get<double>(), before);
  EXPECT_EQ(asset["resources"], json::parse(R"([{"type":1,"name":"IMG_0001.JPG","local":true}])"));
  EXPECT_TRUE(harness::exists(lib.folder() + "/catalog.sqlite"));
}

TEST(PhotolibCommands, CreationDateComesFromOptionThenExifThenFileTime) {
  LibrarySession lib;
  fixtures::writePhoto(lib.file("plain.jpg"));
  setModificationTime(lib.file("plain.jpg"), 1600000000, 250000000);
  fixtures::writePhoto(lib.file("zoned.jpg"), fixtures::takenAt("2022:07:01 10:00:00", "+02:00"));
  fixtures::writeMovie(lib.file("clip.mov"));
  setModificationTime(lib.file("clip.mov"), 1500000000, 0);

  struct Case {
    std::vector<std::string> args;
    json createdAt;
  } cases[] = {
      {{"--created", "2023-06-01T12:00:00.25+02:00", lib.file("plain.jpg")}, 1685613600.25},
      {{"--created", "2023-06-01T12:00:00Z", lib.file("zoned.jpg")}, 1685620800.0},
      {{"--created", "2024-02-29", lib.file("plain.jpg")}, 1709164800.0},  // local (UTC) midnight
      {{lib.file("zoned.jpg")}, 1656662400.0},                             // EXIF with its offset
      {{lib.file("plain.jpg")}, 1600000000.25},                            // file time
      {{lib.file("clip.mov")}, 1500000000.0},
      {{"--no-date", lib.file("zoned.jpg")}, nullptr},
  };
  for (const Case& c : cases) {
    std::string id = lib.import(c.args);
    EXPECT_EQ(lib.listed(id)["createdAt"], c.createdAt) << c.args.front();
  }
}

TEST(PhotolibCommands, MediaKindFollowsContent) {
  LibrarySession lib;
  fixtures::writePhoto(lib.file("a.png"));
  fixtures::writePhoto(lib.file("b.heic"));
  fixtures::writeMovie(lib.file("c.mp4"));
  fixtures::writeAudio(lib.file("d.m4a"));
  fixtures::writePhoto(lib.file("e.jpg"));
  ASSERT_EQ(std::rename(lib.file("e.jpg").c_str(), lib.file("e.mov").c_str()), 0);  // a photo still
  fixtures::writeMovie(lib.file("f.jpg"));  // content wins over the name
  // Content nobody recognises: the extension decides, so a damaged photo stays a photo.
  harness::write_file(lib.file("g.HEIC"), "damaged");
  harness::write_file(lib.file("h.MOV"), "damaged");
  harness::write_file(lib.file("i.bin"), "damaged");
  struct Case {
    std::string file;
    int mediaType;
    int resourceType;
  } cases[] = {{"a.png", 1, 1}, {"b.heic", 1, 1}, {"c.mp4", 2, 2}, {"d.m4a", 3, 3}, {"e.mov", 1, 1},
               {"f.jpg", 2, 2}, {"g.HEIC", 1, 1}, {"h.MOV", 2, 2}, {"i.bin", 3, 3}};
  for (const Case& c : cases) {
    json asset = lib.listed(lib.import({lib.file(c.file)}));
    EXPECT_EQ(asset["mediaType"], c.mediaType) << c.file;
    EXPECT_EQ(asset["resources"][0]["type"], c.resourceType) << c.file;
  }
}

TEST(PhotolibCommands, LiveAndAlternatePhotosAreResourcesInPlatformOrder) {
  LibrarySession lib;
  fixtures::writePhoto(lib.file("IMG_7.HEIC"));
  fixtures::writePhoto(lib.file("IMG_E7.JPG"));
  fixtures::writePhoto(lib.file("IMG_F7.JPG"));
  fixtures::writeMovie(lib.file("IMG_7.MOV"));
  std::string id =
      lib.import({"--live", lib.file("IMG_7.MOV"), "--also", lib.file("IMG_E7.JPG"), "--favorite",
                  "--also", lib.file("IMG_F7.JPG"), lib.file("IMG_7.HEIC")});
  json asset = lib.listed(id);
  EXPECT_EQ(asset["favorite"], true);
  EXPECT_EQ(asset["resources"], json::parse(R"([
      {"type":1,"name":"IMG_7.HEIC","local":true},
      {"type":4,"name":"IMG_E7.JPG","local":true},
      {"type":4,"name":"IMG_F7.JPG","local":true},
      {"type":9,"name":"IMG_7.MOV","local":true}])"));
  EXPECT_EQ(folderEntries(lib.folder() + "/resources").size(), 4u);
}

TEST(PhotolibCommands, OriginalNamesAreKeptButNeverUsedForStoredFiles) {
  LibrarySession lib;
  // SQL and shell metacharacters, quotes, a line break, a tab and a leading dash.
  for (std::string tricky : {"x'); DROP TABLE assets; --[1].jpg", "say \"cheese\"\n.jpg",
                             "tab\there %s %n.jpg", "-rf ..jpg"}) {
    fixtures::writePhoto(lib.file(tricky));
    std::string id = lib.import({lib.file(tricky)});
    EXPECT_EQ(lib.listed(id)["resources"][0]["name"], tricky);
  }
  std::string invalid = "bad\xff\xfename.jpg";
  fixtures::writePhoto(lib.file(invalid));
  std::string second = lib.import({lib.file(invalid)});
  EXPECT_EQ(lib.listed(second)["resources"][0]["name"], "bad\xef\xbf\xbd\xef\xbf\xbdname.jpg");
  for (const std::string& name : folderEntries(lib.folder() + "/resources"))
    EXPECT_TRUE(isStoredName(name)) << name;
}

TEST(PhotolibCommands, ChangesStampTheModificationDate) {
  LibrarySession lib;
  fixtures::writePhoto(lib.file("a.jpg"));
  std::string id = lib.import({lib.file("a.jpg")});
  double last = lib.listed(id)["modification"];
  for (std::vector<std::string> change : std::vector<std::vector<std::string>>{
           {"favorite", id, "on"}, {"touch", id}, {"favorite", id, "off"}}) {
    lib.photolibOk(change);
    double next = lib.listed(id)["modification"];
    EXPECT_GT(next, last) << change[0];
    last = next;
  }
  EXPECT_EQ(lib.listed(id)["favorite"], false);
}

TEST(PhotolibCommands, OffloadKeepsBytesOutOfReachAndDeleteRemovesEverything) {
  LibrarySession lib;
  fixtures::writePhoto(lib.file("a.jpg"));
  fixtures::writeMovie(lib.file("a.mov"));
  std::string id = lib.import({"--live", lib.file("a.mov"), lib.file("a.jpg")});
  std::string other = lib.import({lib.file("a.jpg")});
  double modification = lib.listed(id)["modification"];

  lib.photolibOk({"offload", id});
  json asset = lib.listed(id);
  EXPECT_EQ(asset["resources"][0]["local"], false);
  EXPECT_EQ(asset["resources"][1]["local"], false);
  EXPECT_EQ(asset["modification"], modification);
  EXPECT_EQ(folderEntries(lib.folder() + "/resources").size(), 1u);

  lib.photolibOk({"delete", id});
  EXPECT_TRUE(lib.listed(id).is_null());
  EXPECT_FALSE(lib.listed(other).is_null());
  EXPECT_EQ(folderEntries(lib.folder() + "/resources").size(), 1u);
  EXPECT_EQ(folderEntries(lib.folder() + "/cloud").size(), 0u);
}

TEST(PhotolibCommands, ErrorsAreSentencesWithStatusOne) {
  LibrarySession lib;
  fixtures::writePhoto(lib.file("a.jpg"));
  fixtures::writeAudio(lib.file("b.mp3"));
  std::string id = lib.import({lib.file("a.jpg")});
  std::string missing = lib.file("missing.jpg");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"import"}, "photolib: import needs the file to import.\n"},
      {{"import", missing}, "photolib: Cannot read " + missing + ": No such file or directory.\n"},
      {{"import", lib.file("")}, "photolib: " + lib.file("") + " is not a regular file.\n"},
      {{"import", "--created", "yesterday", lib.file("a.jpg")},
       "photolib: --created needs an ISO 8601 date such as 2023-06-01T12:00:00Z, not "
       "\"yesterday\".\n"},
      {{"import", "--created", "2023-02-29T00:00:00Z", lib.file("a.jpg")},
       "photolib: --created needs an ISO 8601 date such as 2023-06-01T12:00:00Z, not "
       "\"2023-02-29T00:00:00Z\".\n"},
      {{"import", "--created", "2023-01-01", "--no-date", lib.file("a.jpg")},
       "photolib: --created and --no-date cannot be used together.\n"},
      {{"import", "--live", lib.file("a.jpg"), lib.file("b.mp3")},
       "photolib: --live pairs a video with a photo, but " + lib.file("b.mp3") +
           " is not a photo.\n"},
      {{"import", "--also"}, "photolib: --also needs a value.\n"},
      {{"import", "--bogus", lib.file("a.jpg")}, "photolib: import has no option --bogus.\n"},
      {{"import", lib.file("a.jpg"), lib.file("a.jpg")},
       "photolib: import takes one file; add further files with --live or --also.\n"},
      {{"favorite", id, "yes"}, "photolib: favorite takes on or off, not \"yes\".\n"},
      {{"favorite", id}, "photolib: favorite needs an asset identifier and on or off.\n"},
      {{"touch", "NOPE/L0/001"}, "photolib: No asset has the identifier \"NOPE/L0/001\".\n"},
      {{"delete"}, "photolib: delete needs one asset identifier.\n"},
      {{"offload", "x", "y"}, "photolib: offload needs one asset identifier.\n"},
      {{"pick", id, "NOPE"}, "photolib: No asset has the identifier \"NOPE\".\n"},
      {{"pick"}, "photolib: pick needs at least one asset identifier.\n"},
      {{"access", "granted"},
       "photolib: \"granted\" is not an access state; use notDetermined, restricted, denied, "
       "authorized, limited or 0 to 4.\n"},
      {{"prompt-answer", "5"},
       "photolib: \"5\" is not an access state; use notDetermined, restricted, denied, "
       "authorized, limited or 0 to 4.\n"},
      {{"list", "extra"}, "photolib: list needs no arguments.\n"},
  };
  std::string listing = lib.photolibOk({"list"});
  for (const Case& c : cases) {
    harness::RunResult r = lib.photolib(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.message);
  }
  EXPECT_EQ(lib.photolibOk({"list"}), listing);  // no failed command changed anything
}

TEST(PhotolibCommands, CommandLineProblems) {
  LibrarySession lib;
  harness::RunResult none = lib.photolib({});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.err.starts_with("photolib: Name a command.\nUsage: photolib")) << none.err;

  harness::RunResult unknown = lib.photolib({"frobnicate"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(unknown.err.starts_with("photolib: \"frobnicate\" is not a command.\n"))
      << unknown.err;

  harness::RunResult noFolder = harness::run_program("photolib", {"list", "--library"});
  EXPECT_EQ(noFolder.status, 1);
  EXPECT_EQ(noFolder.err, "photolib: --library needs a folder.\n");

  harness::write_file(lib.file("taken"), "a file where the library should be");
  harness::RunOptions options;
  options.args = {"--library", lib.file("taken"), "list"};
  harness::RunResult taken = harness::run(harness::program_path("photolib"), options);
  EXPECT_EQ(taken.status, 1);
  EXPECT_EQ(taken.err,
            "photolib: Cannot create the folder " + lib.file("taken") + ": Not a directory.\n");

  harness::RunResult version = harness::run_program("photolib", {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("photolib ") + PHOTOTOOLS_VERSION + "\n");
}

TEST(PhotolibCommands, DefaultLibraryFollowsXdgDataHome) {
  harness::TempDir dir;
  fixtures::writePhoto(dir / "a.jpg");
  struct Case {
    std::map<std::string, std::string> env;
    std::string folder;
  } cases[] = {
      {{{"XDG_DATA_HOME", dir / "xdg"}, {"HOME", dir / "home"}}, dir / "xdg/photo-library"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", dir / "home"}},
       dir / "home/.local/share/photo-library"},
  };
  for (const Case& c : cases) {
    harness::RunOptions options;
    options.args = {"import", dir / "a.jpg"};
    options.env = c.env;
    harness::RunResult r = harness::run(harness::program_path("photolib"), options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(harness::exists(c.folder + "/catalog.sqlite")) << c.folder;
  }
}

TEST(PhotolibCommands, ListAndAlbumsOfAnEmptyLibraryPrintNothingAndCreateIt) {
  LibrarySession lib;
  EXPECT_EQ(lib.photolibOk({"list"}), "");
  EXPECT_EQ(lib.photolibOk({"albums"}), "");
  EXPECT_TRUE(harness::exists(lib.folder() + "/catalog.sqlite"));
}

}  // namespace
