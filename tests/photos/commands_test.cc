// photolib's commands, run as a program against a library in a temporary folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>

#include "library_session.h"
#include "photo_fixtures.h"

namespace {

// Names come back in readdir's order, so callers compare counts or check names one by one. Dot
// names are skipped, which also drops "." and "..". A folder that cannot be opened gives the same
// empty list as an empty one, so a count of 0 also holds for a folder that does not exist.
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
  // 43 is the 36 characters of the pattern plus the 7 of "/L0/001". Checking the length first
  // keeps id[i] below within the string.
  if (id.size() != 43 || !id.ends_with("/L0/001")) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    // The hyphens follow 8, 4, 4 and 4 digits: 8, then 8+5=13, 13+5=18 and 18+5=23.
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    char c = id[i];
    // A hyphen position must hold a hyphen and the others must not, so a digit that has slipped
    // into position 13 fails just as a hyphen at position 12 does. Lower-case a to f fail too.
    if (hyphen ? c != '-' : !(std::isdigit(c) || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// An extension would fail this check, since a dot is not a hexadecimal digit. Upper-case digits
// fail as well, unlike in asset identifiers.
bool isStoredName(const std::string& name) {
  return name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Seconds since 1970 with a fraction, the same scale as the "createdAt" and "modification" values
// in the listing, so the two can be compared directly.
double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Sets the access time to the same value as the modification time. A failed ASSERT leaves only
// this helper: the test is marked as failed but its next lines still run.
void setModificationTime(const std::string& path, time_t seconds, long nanoseconds) {
  timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(PhotolibCommands, ImportPrintsIdentifierAndListShowsTheAsset) {
  LibrarySession lib;
  fixtures::writePhoto(lib.file("IMG_0001.JPG"), fixtures::takenAt("2021:03:04 05:06:07"));
  // Taken before the import starts, so the asset's modification date cannot be earlier if the
  // import stamps the current time.
  double before = now();
  std::string id = lib.import({lib.file("IMG_0001.JPG")});
  EXPECT_TRUE(isAssetIdentifier(id)) << id;

  json asset = lib.listed(id);
  // An identifier that is not in the listing gives a null value here. Stopping at this point keeps
  // the checks below from reading fields of an asset that was not found.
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
  // The time is set after the file is written, because writing would replace it. 250000000
  // nanoseconds are the .25 in the expected 1600000000.25.
  setModificationTime(lib.file("plain.jpg"), 1600000000, 250000000);
  // 10:00 at +02:00 is 08:00 UTC, which is the 1656662400 expected below. Ignoring the offset
  // would give a value 7200 seconds larger.
  fixtures::writePhoto(lib.file("zoned.jpg"), fixtures::takenAt("2022:07:01 10:00:00", "+02:00"));
  fixtures::writeMovie(lib.file("clip.mov"));
  setModificationTime(lib.file("clip.mov"), 1500000000, 0);

  // The rows pair a source with the ones it must override. zoned.jpg has an EXIF date yet takes
  // the one from --created, and gets no date at all with --no-date. plain.jpg and clip.mov fall
  // back to their file times.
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
  // The loop takes each case by reference without const because it adds an option to its
  // arguments. The file stays the last argument, so args.back() names it in a failure message.
  for (Case& c : cases) {
    c.args.insert(c.args.begin(), "--allow-duplicates");  // the same files, imported again
    std::string id = lib.import(c.args);
    EXPECT_EQ(lib.listed(id)["createdAt"], c.createdAt) << c.args.back();
  }
}

TEST(PhotolibCommands, MediaKindFollowsContentAndNonMediaIsRefused) {
  LibrarySession lib;
  fixtures::writePhoto(lib.file("a.png"));
  fixtures::writePhoto(lib.file("b.heic"));
  fixtures::writeMovie(lib.file("c.mp4"));
  fixtures::writeAudio(lib.file("d.m4a"));
  fixtures::writePhoto(lib.file("e.jpg"));
  ASSERT_EQ(std::rename(lib.file("e.jpg").c_str(), lib.file("e.mov").c_str()), 0);  // a photo still
  fixtures::writeMovie(lib.file("f.jpg"));  // content wins over the name
  // The length is given because the header contains zero bytes; built from the bare literal, the
  // string would end at the first of them. 4+4+4+4 bytes make 16.
  harness::write_file(lib.file("g.wav"), std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
  harness::write_file(lib.file("h.mp3"), "\xff\xfb\x90\x64" + std::string(400, '\0'));
  harness::write_file(lib.file("i.flac"), "fLaC\0\0\0\x22");
  struct Case {
    std::string file;
    int mediaType;
    int resourceType;
  } cases[] = {{"a.png", 1, 1}, {"b.heic", 1, 1}, {"c.mp4", 2, 2}, {"d.m4a", 3, 3}, {"e.mov", 1, 1},
               {"f.jpg", 2, 2}, {"g.wav", 3, 3},  {"h.mp3", 3, 3}, {"i.flac", 3, 3}};
  // In these single-file imports the resource type equals the media type. The two part ways once
  // an asset has more files, as in the test of live and alternate photos.
  for (const Case& c : cases) {
    json asset = lib.listed(lib.import({lib.file(c.file)}));
    EXPECT_EQ(asset["mediaType"], c.mediaType) << c.file;
    EXPECT_EQ(asset["resources"][0]["type"], c.resourceType) << c.file;
  }

  // What no decoder reads and no signature names is refused, whatever its name.
  std::string listing = lib.photolibOk({"list"});
  harness::write_file(lib.file("notes.txt"), "shopping list\n");
  harness::write_file(lib.file("text.jpg"), "not a photo at all\n");
  harness::write_file(lib.file("empty.jpg"), "");
  harness::write_file(lib.file("damaged.HEIC"), "damaged");
  // The literal starts with a zero byte, so without the length of 12 (4 bytes plus the 8 of
  // "ftypheic") the string would be empty. It is split after \x18 because a hexadecimal escape
  // takes in as many digits as follow, and the f of "ftyp" is one.
  harness::write_file(lib.file("fake.heic"), std::string("\0\0\0\x18"
                                                         "ftypheic",
                                                         12) +
                                                 "garbage");  // no movie either
  // The same message covers plain text, an empty file and a file with a believable header but a
  // broken body. Standard output stays empty, so a script reading identifiers from it gets nothing
  // for a refused file.
  for (const char* name : {"notes.txt", "text.jpg", "empty.jpg", "damaged.HEIC", "fake.heic"}) {
    harness::RunResult r = lib.photolib({"import", lib.file(name)});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, "photolib: Cannot import " + lib.file(name) +
                         ": it is not a photo, video or audio file that photolib can read.\n");
  }
  EXPECT_EQ(lib.photolibOk({"list"}), listing);
  // One stored file for each accepted import, 9 in total. A refused file that had been copied in
  // before it was examined would raise the count.
  EXPECT_EQ(folderEntries(lib.folder() + "/resources").size(), std::size(cases));
}

TEST(PhotolibCommands, LiveAndAlternatePhotosAreResourcesInPlatformOrder) {
  LibrarySession lib;
  fixtures::writePhoto(lib.file("IMG_7.HEIC"));
  fixtures::writePhoto(lib.file("IMG_E7.JPG"));
  fixtures::writePhoto(lib.file("IMG_F7.JPG"));
  fixtures::writeMovie(lib.file("IMG_7.MOV"));
  // The command line names the files in another order than the listing: the paired video comes
  // first and the photo itself last. The expected order is the photo, the alternates in the order
  // given, then the video, so it follows the types 1, 4, 4, 9.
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
  // The bytes ff and fe cannot occur in UTF-8, so this is a legal file name on Linux that JSON
  // text cannot hold as it stands.
  std::string invalid = "bad\xff\xfename.jpg";
  fixtures::writePhoto(lib.file(invalid));
  std::string second = lib.import({lib.file(invalid)});
  // Each invalid byte becomes its own replacement character, U+FFFD, written ef bf bd in UTF-8.
  // Two bad bytes therefore give two of them, and the rest of the name is kept.
  EXPECT_EQ(lib.listed(second)["resources"][0]["name"], "bad\xef\xbf\xbd\xef\xbf\xbdname.jpg");
  for (const std::string& name : folderEntries(lib.folder() + "/resources"))
    EXPECT_TRUE(isStoredName(name)) << name;
}

TEST(PhotolibCommands, ChangesStampTheModificationDate) {
  LibrarySession lib;
  fixtures::writePhoto(lib.file("a.jpg"));
  std::string id = lib.import({lib.file("a.jpg")});
  double last = lib.listed(id)["modification"];
  // Switching the favorite mark on and off and a plain touch must each move the date forward. The
  // baseline advances with each step, so a change that kept the previous stamp fails even if an
  // earlier one worked.
  for (std::vector<std::string> change : std::vector<std::vector<std::string>>{
           {"favorite", id, "on"}, {"touch", id}, {"favorite", id, "off"}}) {
    lib.photolibOk(change);
    double next = lib.listed(id)["modification"];
    // The comparison is strict: two changes made in quick succession must still get different
    // dates, so a clock rounded to whole seconds would not do.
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
  // The photo is already in the library as part of the first asset, so the import needs
  // --allow-duplicates. The second asset has a stored file of its own, which shows below whether
  // work on the first one reaches too far.
  std::string other = lib.import({"--allow-duplicates", lib.file("a.jpg")});
  double modification = lib.listed(id)["modification"];

  lib.photolibOk({"offload", id});
  json asset = lib.listed(id);
  EXPECT_EQ(asset["resources"][0]["local"], false);
  EXPECT_EQ(asset["resources"][1]["local"], false);
  // Moving bytes away does not count as a change to the asset, in contrast to favorite and touch,
  // so the date must be exactly the earlier one.
  EXPECT_EQ(asset["modification"], modification);
  // Three files were stored: photo and video of the first asset and the photo of the second.
  // Offloading takes away the first two, which leaves 1.
  EXPECT_EQ(folderEntries(lib.folder() + "/resources").size(), 1u);

  lib.photolibOk({"delete", id});
  EXPECT_TRUE(lib.listed(id).is_null());
  EXPECT_FALSE(lib.listed(other).is_null());
  // Still the second asset's file. Deleting by content instead of by asset would remove it too, as
  // both photos came from the same a.jpg.
  EXPECT_EQ(folderEntries(lib.folder() + "/resources").size(), 1u);
  EXPECT_EQ(folderEntries(lib.folder() + "/cloud").size(), 0u);
  EXPECT_EQ(folderEntries(lib.folder() + "/derivatives").size(), 1u)
      << "the deleted asset's preview is left";
}

TEST(PhotolibCommands, ErrorsAreSentencesAndUsageErrorsHaveStatusTwo) {
  LibrarySession lib;
  fixtures::writePhoto(lib.file("a.jpg"));
  fixtures::writeAudio(lib.file("b.mp3"));
  // The import has to come before the table, because the table's strings are built from this
  // identifier when it is initialized.
  std::string id = lib.import({lib.file("a.jpg")});
  std::string missing = lib.file("missing.jpg");
  // Opening a pipe for reading normally waits for a writer, and none comes here. The command must
  // therefore recognize the file type without such an open, or the test would hang.
  mkfifo(lib.file("pipe.jpg").c_str(), 0600);
  const std::string states = "notDetermined, restricted, denied, authorized, limited or 0 to 4.\n";
  // The rejected value follows in quotes. The calendar is checked as well as the pattern:
  // 2023-02-29 is refused because 2023 is not a leap year, while 2024-02-29 is accepted in the
  // creation date test.
  const std::string badDate =
      "photolib: The option --created needs an ISO 8601 date such as 2023-06-01T12:00:00Z, not ";
  // Status 1 is for a well-formed command that fails on a file, folder or asset; status 2 is for a
  // command line that is wrong in itself. lib.file("") is the temporary folder, refused because
  // --favorite describes a single file. In the --live row neither file fits its role, and the
  // message is about the photo, so that check comes first.
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int status;  // 2 for a usage error
  } cases[] = {
      {{"import"}, "photolib: The import command needs a file or folder to import.\n", 2},
      {{"import", missing},
       "photolib: Cannot read " + missing + ": No such file or directory.\n",
       1},
      {{"import", "--favorite", lib.file("")},
       "photolib: Cannot import " + lib.file("") + ": it is not a regular file.\n",
       1},
      {{"import", lib.file("pipe.jpg")},
       "photolib: Cannot import " + lib.file("pipe.jpg") + ": it is not a regular file.\n",
       1},
      {{"import", lib.file("a.jpg")},
       "photolib: " + lib.file("a.jpg") + " is already in the library as asset \"" + id +
           "\"; --allow-duplicates imports it again.\n",
       1},
      {{"import", "--created", "yesterday", lib.file("a.jpg")}, badDate + "\"yesterday\".\n", 2},
      {{"import", "--created=2023-02-29T00:00:00Z", lib.file("a.jpg")},
       badDate + "\"2023-02-29T00:00:00Z\".\n",
       2},
      {{"import", "--created", "2023-01-01", "--no-date", lib.file("a.jpg")},
       "photolib: The options --created and --no-date cannot be used together.\n",
       2},
      {{"import", "--live", lib.file("a.jpg"), lib.file("b.mp3")},
       "photolib: The option --live pairs a video with a photo, but " + lib.file("b.mp3") +
           " is not a photo.\n",
       1},
      {{"import", "--also"}, "photolib: The option --also needs a value.\n", 2},
      {{"import", "--favorite=yes", lib.file("a.jpg")},
       "photolib: The option --favorite takes no value.\n",
       2},
      {{"import", "--bogus", lib.file("a.jpg")},
       "photolib: The import command has no option --bogus.\n",
       2},
      {{"import", "--favorite", lib.file("a.jpg"), lib.file("b.mp3")},
       "photolib: The options --favorite, --created, --no-date, --live and --also describe one "
       "file; import it on its own.\n",
       2},
      {{"favorite", id, "yes"},
       "photolib: The favorite command takes on or off, not \"yes\".\n",
       2},
      {{"favorite", id},
       "photolib: The favorite command needs an asset identifier and on or off.\n",
       2},
      {{"touch", "NOPE/L0/001"}, "photolib: No asset has the identifier \"NOPE/L0/001\".\n", 1},
      {{"delete"}, "photolib: The delete command needs at least one asset identifier.\n", 2},
      {{"offload", "x", "y"}, "photolib: The offload command needs one asset identifier.\n", 2},
      {{"pick", id, "NOPE"}, "photolib: No asset has the identifier \"NOPE\".\n", 1},
      {{"pick"}, "photolib: The pick command needs at least one asset identifier.\n", 2},
      {{"access", "granted"},
       "photolib: The access state \"granted\" is unknown; use " + states,
       2},
      {{"prompt-answer", "5"}, "photolib: The access state \"5\" is unknown; use " + states, 2},
      {{"access"}, "photolib: The access command needs one access state: " + states, 2},
      {{"list", "extra"}, "photolib: The list command takes no arguments.\n", 2},
      {{"list", "--format", "xml"},
       "photolib: The option --format takes table or jsonl, not \"xml\".\n",
       2},
      {{"albums", "--format=jsonl"}, "photolib: The albums command has no option --format.\n", 2},
      {{"export", id},
       "photolib: The export command needs asset identifiers and a folder to copy "
       "into.\n",
       2},
      {{"export", id, missing + "/deeper"},
       "photolib: Cannot export into " + missing + "/deeper: No such file or directory.\n",
       1},
  };
  std::string listing = lib.photolibOk({"list"});
  // The error text is compared whole, up to the line break, so rewording a message in photolib
  // means changing its row here.
  for (const Case& c : cases) {
    harness::RunResult r = lib.photolib(c.args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.message);
  }
  EXPECT_EQ(lib.photolibOk({"list"}), listing);  // no failed command changed anything
  EXPECT_EQ(folderEntries(lib.folder() + "/resources").size(), 1u);
}

TEST(PhotolibCommands, CommandLineProblemsAndHelp) {
  LibrarySession lib;
  harness::RunResult none = lib.photolib({});
  EXPECT_EQ(none.status, 2);
  // Only the start is compared: the sentence comes first and the usage text after it, which may
  // grow without breaking the test.
  EXPECT_TRUE(none.err.starts_with("photolib: Name a command.\nUsage: photolib")) << none.err;

  // The first element spells out its type so that the compiler can deduce what the list holds; a
  // nested pair of bare braces gives it nothing to deduce from.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"frobnicate"}, {"help", "frobnicate"}}) {
    harness::RunResult unknown = lib.photolib(args);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.starts_with("photolib: There is no command \"frobnicate\".\nUsage: "))
        << unknown.err;
  }

  // The program is run directly so that --library is the last word and has no folder after it.
  harness::RunResult noFolder = harness::run_program("photolib", {"list", "--library"});
  EXPECT_EQ(noFolder.status, 2);
  EXPECT_EQ(noFolder.err, "photolib: The option --library needs a folder.\n");

  for (const char* word : {"--version", "-V"}) {
    harness::RunResult version = harness::run_program("photolib", {word});
    EXPECT_EQ(version.status, 0);
    // The expected version comes from a macro set outside this code, so a new release needs no
    // change here.
    EXPECT_EQ(version.out, std::string("photolib ") + PHOTOTOOLS_VERSION + "\n");
  }

  // Help for one command, three ways, without touching any library.
  std::string importHelp = lib.photolibOk({"help", "import"});
  EXPECT_TRUE(importHelp.starts_with("Usage: photolib [--library DIR] import ")) << importHelp;
  EXPECT_EQ(lib.photolibOk({"import", "--help"}), importHelp);
  // A request for help wins over other mistakes on the line; without -h, --bogus is a usage error
  // with status 2.
  EXPECT_EQ(lib.photolibOk({"import", "-h", "--bogus"}), importHelp);
  EXPECT_NE(lib.photolibOk({"list", "--help"}), importHelp);
  std::string all = lib.photolibOk({"--help"});
  // The search includes the line break and two spaces before the name, so a command counts only if
  // it starts an indented line, not if a sentence happens to contain a word such as "list".
  for (const char* command : {"import", "export", "list", "albums", "favorite", "touch", "delete",
                              "offload", "access", "prompt-answer", "pick"})
    EXPECT_NE(all.find(std::string("\n  ") + command), std::string::npos) << command;

  // Usage errors of the commands that create a library leave none behind.
  fixtures::writePhoto(lib.file("a.jpg"));
  // import, access and prompt-answer can be a library's first command. Their arguments must be
  // checked before the library is created, or a mistyped option would leave an empty one behind.
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"import"},
                                             {"import", "--bogus", lib.file("a.jpg")},
                                             {"import", "--created"},
                                             {"import", "--created", "soon", lib.file("a.jpg")},
                                             {"access", "granted"},
                                             {"prompt-answer"}}) {
    harness::RunResult r = lib.photolib(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.out, "");
  }
  // This holds only while no command earlier in the test succeeds in making a library, so a
  // successful import must not be added above it.
  EXPECT_FALSE(harness::exists(lib.folder()));
}

TEST(PhotolibCommands, OptionsTakeTheirValueEitherWay) {
  LibrarySession lib;
  fixtures::writePhoto(lib.file("a.jpg"));
  fixtures::writeMovie(lib.file("a.mov"));
  fixtures::writePhoto(lib.file("b.jpg"), fixtures::sized(20, 10));
  // The form with an equals sign, where other tests pass option and value as separate words. The
  // date and the count of 3 resources show that the values arrived whole.
  std::string id = lib.import({"--created=2023-06-01T12:00:00Z", "--live=" + lib.file("a.mov"),
                               "--also=" + lib.file("b.jpg"), lib.file("a.jpg")});
  json asset = lib.listed(id);
  EXPECT_EQ(asset["createdAt"], 1685620800.0);
  EXPECT_EQ(asset["resources"].size(), 3u);
  harness::RunOptions options;
  options.args = {"--library=" + lib.folder(), "list", "--format=jsonl"};
  // Equal output shows that --library=DIR reaches the same library and that a plain list run by
  // the session already gives jsonl.
  EXPECT_EQ(harness::run(harness::program_path("photolib"), options).out, lib.photolibOk({"list"}));
}

TEST(PhotolibCommands, DefaultLibraryFollowsXdgDataHome) {
  harness::TempDir dir;
  fixtures::writePhoto(dir / "a.jpg");
  // A relative XDG_DATA_HOME is to be ignored under the XDG rules, so the second case falls back
  // to .local/share below HOME. Neither base folder exists beforehand, so photolib must create the
  // parents as well. Each case gets a library of its own, which is why importing a.jpg twice is
  // not refused as a duplicate.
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

TEST(PhotolibCommands, ReadingCommandsNeverCreateALibrary) {
  LibrarySession lib;
  harness::write_file(lib.file("taken"), "a file where the library should be");
  const std::string taken = lib.file("taken");
  // Three places without a library: a free name in an existing folder, a name whose parents are
  // missing too, and a name taken by a plain file. The last gets its own message, since something
  // is there but cannot be opened.
  for (const std::string& where : {lib.folder(), lib.file("missing/deeper/library"), taken}) {
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"list"}, {"albums"}, {"touch", "X/L0/001"}, {"export", "X/L0/001", lib.file("")}}) {
      // Two words go in front, so args[2] is the command in the message below. The identifier
      // X/L0/001 exists nowhere, yet the error must be about the library, which is looked for
      // first.
      args.insert(args.begin(), {"--library", where});
      harness::RunOptions options;
      options.args = args;
      harness::RunResult r = harness::run(harness::program_path("photolib"), options);
      EXPECT_EQ(r.status, 1) << where << " " << args[2];
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, where == taken ? "photolib: The photo library at " + taken +
                                            " cannot be opened: Not a directory.\n"
                                      : "photolib: There is no photo library at " + where + ".\n");
    }
  }
  EXPECT_FALSE(harness::exists(lib.folder()));
  EXPECT_FALSE(harness::exists(lib.file("missing")));

  // Once made, an empty library lists nothing.
  lib.photolibOk({"access", "authorized"});
  // Nothing at all, not even a heading or a count, so a script reading lines sees no assets.
  EXPECT_EQ(lib.photolibOk({"list"}), "");
  EXPECT_EQ(lib.photolibOk({"albums"}), "");
}

TEST(PhotolibCommands, ListAsATableNamesTypesAndGivesLocalDates) {
  LibrarySession lib;
  fixtures::writePhoto(lib.file("IMG_1.HEIC"));
  fixtures::writeMovie(lib.file("IMG_1.MOV"));
  std::string live = lib.import({"--created", "2023-06-01T12:00:00Z", "--favorite", "--live",
                                 lib.file("IMG_1.MOV"), lib.file("IMG_1.HEIC")});
  // The video already belongs to the live photo, hence --allow-duplicates. Without a date this
  // asset sorts last, which makes it the second row below.
  std::string undated = lib.import({"--no-date", "--allow-duplicates", lib.file("IMG_1.MOV")});
  lib.photolibOk({"offload", undated});
  harness::RunOptions options;
  options.args = {"--library", lib.folder(), "list", "--format", "table"};
  // The time zone is set for this run alone. 12:00 UTC in June is 14:00 in Paris, printed with
  // +02:00, so the conversion must happen when listing and not when importing.
  options.env["TZ"] = "Europe/Paris";
  harness::RunResult r = harness::run(harness::program_path("photolib"), options);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string header, first, second, count;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, count);
  EXPECT_TRUE(header.starts_with("IDENTIFIER")) << header;
  // The runs of spaces are column padding and part of the check: "live photo" fills its 10
  // characters, and "video" in the next row is padded to the same width. A change to a column's
  // width shows up here.
  EXPECT_TRUE(first.starts_with(live + " live photo yes      2023-06-01T14:00:00+02:00 ")) << first;
  EXPECT_TRUE(first.ends_with(" IMG_1.HEIC (photo), IMG_1.MOV (paired video)")) << first;
  EXPECT_TRUE(second.starts_with(undated + " video      no       -   ")) << second;
  EXPECT_TRUE(second.ends_with(" IMG_1.MOV (video, in the cloud)")) << second;
  EXPECT_EQ(count, "2 assets");
}

}  // namespace

namespace {

TEST(PhotolibCommands, IdentifiersMayBeShortenedToAUniquePrefix) {
  LibrarySession lib;
  std::vector<std::string> ids;
  // The identifiers start with one of 16 hexadecimal digits, so among 20 of them at least two must
  // share the first one.
  for (int seed = 0; seed < 20; ++seed) {
    fixtures::PhotoSpec spec;
    spec.seed = seed;
    std::string name = "p" + std::to_string(seed) + ".jpg";
    fixtures::writePhoto(lib.file(name), spec);
    ids.push_back(lib.import({lib.file(name)}));
  }
  // Twenty identifiers: some two share their first letter, none their first twelve.
  std::sort(ids.begin(), ids.end());
  std::string shared;
  // Sorting has put identifiers with the same first character next to each other, so comparing
  // neighbours is enough to find a shared one.
  for (std::size_t i = 1; i < ids.size() && shared.empty(); ++i)
    if (ids[i][0] == ids[i - 1][0]) shared = ids[i].substr(0, 1);
  ASSERT_FALSE(shared.empty());
  std::string listing = lib.photolibOk({"list"});
  // A command with several identifiers must resolve them before acting on any: the delete row
  // starts with a good prefix, but the unknown ZZZ after it has to stop the whole command. "%" and
  // "_" are wildcards in SQL's LIKE and must be taken literally here. An empty string is reported
  // as unknown, although each identifier could be said to start with it.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"favorite", shared, "on"},
       "photolib: More than one asset's identifier starts with \"" + shared +
           "\"; give more of it.\n"},
      {{"delete", ids[0].substr(0, 12), "ZZZ"}, "photolib: No asset has the identifier \"ZZZ\".\n"},
      {{"delete", shared},
       "photolib: More than one asset's identifier starts with \"" + shared +
           "\"; give more of it.\n"},
      {{"touch", ""}, "photolib: No asset has the identifier \"\".\n"},
      {{"pick", ids[1], "%"}, "photolib: No asset has the identifier \"%\".\n"},
      {{"export", ids[2].substr(0, 12), "_", lib.file("out")},
       "photolib: No asset has the identifier \"_\".\n"},
  };
  for (const Case& c : cases) {
    harness::RunResult r = lib.photolib(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.message);
  }
  EXPECT_EQ(lib.photolibOk({"list"}), listing);  // nothing changed, nothing exported
  EXPECT_FALSE(harness::exists(lib.file("out")));

  // A unique prefix, in either letter case, names its asset.
  std::string lower = ids[3].substr(0, 12);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, and char may be signed.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  lib.photolibOk({"favorite", lower, "on"});
  EXPECT_EQ(lib.listed(ids[3])["favorite"], true);
  // A prefix and a full identifier may be mixed in one command. 9 characters are the first group
  // of 8 digits and its hyphen.
  lib.photolibOk({"delete", ids[4].substr(0, 9), ids[5]});
  EXPECT_TRUE(lib.listed(ids[4]).is_null());
  EXPECT_TRUE(lib.listed(ids[5]).is_null());
  EXPECT_EQ(lib.list().size(), 18u);
  EXPECT_EQ(folderEntries(lib.folder() + "/resources").size(), 18u);
}

TEST(PhotolibCommands, ListIsInCaptureOrderAndFiltered) {
  LibrarySession lib;
  // The rows are not in date order, so a listing in import order would fail. Their positions, 0 to
  // 5, are what the expected lists below refer to.
  struct Asset {
    const char* created;  // none: no date
    bool favorite;
  } made[] = {{"2023-06-01T12:00:00Z", false},
              {"2021-12-31T23:30:00Z", true},
              {nullptr, true},
              {"2022-01-01T00:00:00Z", false},
              {"2023-06-30T18:00:00Z", true},
              {"2023-07-01T00:00:00Z", false}};
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < std::size(made); ++i) {
    fixtures::PhotoSpec spec;
    spec.seed = static_cast<int>(i);
    std::string name = "p" + std::to_string(i) + ".jpg";
    fixtures::writePhoto(lib.file(name), spec);
    std::vector<std::string> args = {lib.file(name)};
    // Options are inserted at the front so that the file stays last; row 1 becomes --favorite
    // --created DATE FILE. Row 2 needs an explicit --no-date, or the import would use the file's
    // own time.
    if (made[i].created) args.insert(args.begin(), {"--created", made[i].created});
    if (!made[i].created) args.insert(args.begin(), "--no-date");
    if (made[i].favorite) args.insert(args.begin(), "--favorite");
    ids.push_back(lib.import(args));
  }
  // Runs list with the given filters and turns each identifier back into its row number in "made".
  // An identifier that was not imported here would come out as 6, the size of "ids", and match no
  // expected list.
  auto listed = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "list");
    std::vector<std::size_t> order;
    std::istringstream lines(lib.photolibOk(args));
    for (std::string line; std::getline(lines, line);) {
      std::string id = json::parse(line)["id"];
      order.push_back(std::find(ids.begin(), ids.end(), id) - ids.begin());
    }
    return order;
  };
  using Order = std::vector<std::size_t>;
  EXPECT_EQ(listed({}), (Order{1, 3, 0, 4, 5, 2}));  // oldest first, undated last
  // The undated row 2 stays in when only the favorite mark is asked for; a year or a date range
  // leaves it out.
  EXPECT_EQ(listed({"--favorites"}), (Order{1, 4, 2}));
  EXPECT_EQ(listed({"--year", "2023"}), (Order{0, 4, 5}));
  EXPECT_EQ(listed({"--year=2021", "--favorites"}), (Order{1}));
  // Both ends are included, and a bare date after --to covers its whole day: row 4, at 18:00 on
  // June 30, is listed, and row 5, at midnight on July 1, is not. Row 3 lies exactly on the lower
  // end.
  EXPECT_EQ(listed({"--from", "2022-01-01", "--to", "2023-06-30"}), (Order{3, 0, 4}));
  // With a time of day, --to ends at that instant and still includes it, so row 3 is in.
  EXPECT_EQ(listed({"--to", "2022-01-01T00:00:00Z"}), (Order{1, 3}));
  // Fractions of a second count: row 4 was taken half a second before this limit and drops out.
  EXPECT_EQ(listed({"--from", "2023-06-30T18:00:00.5Z"}), (Order{5}));

  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"list", "--year", "23"},
                                             {"list", "--year", "2023", "--from", "2023-01-01"},
                                             {"list", "--from", "June"},
                                             {"list", "--favourites"}}) {
    harness::RunResult r = lib.photolib(args);
    EXPECT_EQ(r.status, 2) << args[2];
    EXPECT_EQ(r.out, "");
  }
}

TEST(PhotolibCommands, ExportKeepsFileTimesAndMakesTheFolder) {
  LibrarySession lib;
  fixtures::writePhoto(lib.file("a.jpg"));
  setModificationTime(lib.file("a.jpg"), 1500000000, 123456789);
  std::string id = lib.import({lib.file("a.jpg")});
  // The folder does not exist yet but its parent does. With a missing parent, as in the test of
  // error messages, export fails instead of creating the whole path.
  std::string out = lib.file("new-folder");
  EXPECT_EQ(lib.photolibOk({"export", id, out}), "");
  struct stat st;
  ASSERT_EQ(stat((out + "/a.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  // The nanoseconds must survive import and export exactly. A double holding seconds of this size
  // moves in steps of about 0.0000002, so the file's time cannot be rebuilt from such a value.
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(harness::read_file(out + "/a.jpg"), harness::read_file(lib.file("a.jpg")));
  // A file where the folder should be is left as it is.
  harness::write_file(lib.file("taken"), "keep me");
  harness::RunResult r = lib.photolib({"export", id, lib.file("taken")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "photolib: Cannot export into " + lib.file("taken") + ": Not a directory.\n");
  EXPECT_EQ(harness::read_file(lib.file("taken")), "keep me");
}

TEST(PhotolibCommands, LiveTakesOnlyAVideo) {
  LibrarySession lib;
  fixtures::writePhoto(lib.file("a.jpg"));
  fixtures::writePhoto(lib.file("b.jpg"), fixtures::sized(20, 10));
  fixtures::writeAudio(lib.file("c.m4a"));
  // A photo and an audio file are both turned down as the moving half. The main file is a proper
  // photo here, so the message is about the file given to --live.
  for (const char* notVideo : {"b.jpg", "c.m4a"}) {
    harness::RunResult r =
        lib.photolib({"import", "--live", lib.file(notVideo), lib.file("a.jpg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "photolib: The option --live pairs a video with a photo, but " +
                         lib.file(notVideo) + " is not a video.\n");
  }
  EXPECT_FALSE(harness::exists(lib.folder()));  // refused before the library was opened
}

}  // namespace
