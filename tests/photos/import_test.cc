// photolib import of many files and folders, duplicates, export, and catalogs of the
// previous schema, run as a program against a library in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <atomic>
#include <set>
#include <thread>

#include "imaging/dng_writer.h"
#include "imaging/fixtures.h"
#include "library_session.h"
#include "photo_fixtures.h"
#include "platform/photos/catalog_library.h"

namespace {

// Runs SQL on the library's catalog and returns the first column of every row.
std::vector<std::string> query(const std::string& folder, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  // The helper returns a value, so the fatal ASSERT macros cannot be used here. A failed open or
  // prepare is recorded, and the function still reaches the clean-up and returns no rows.
  EXPECT_EQ(sqlite3_open((folder + "/catalog.sqlite").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  // A failed prepare leaves stmt null, which skips the loop; sqlite3_finalize accepts null.
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    // SQLite's text pointer holds only until the next step, so each value is copied. SQL NULL
    // comes back as a null pointer and is kept as the word NULL, so the row still counts; the
    // digest checks in the upgrade test compare against that word.
    rows.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// Takes several statements separated by semicolons. SQLite stops at the first that fails, and
// without a transaction in the SQL the earlier ones stay in effect. A failed ASSERT leaves only
// this helper, not the test that called it.
void execute(const std::string& folder, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder + "/catalog.sqlite").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Names are reduced to a set, so one held by two assets shows once. Tests that care about the
// number of assets or stored files check it separately.
std::set<std::string> resourceNames(const std::vector<json>& listing) {
  std::multiset<std::string> all;
  for (const json& asset : listing)
    for (const json& r : asset["resources"]) all.insert(r["name"].get<std::string>());
  return {all.begin(), all.end()};
}

// GoogleTest builds a new fixture for each test, so every test starts with its own session and no
// test sees another's imports. The counts in the summaries below follow from what makeCameraFolder
// lays out, so a file added there changes several of them.
class PhotolibImport : public ::testing::Test {
 protected:
  // A camera folder as users have them: nested folders, sidecar and hidden files, a
  // damaged and an empty "photo", a link back up that must not make the walk loop.
  void makeCameraFolder() {
    std::string dcim = lib.file("DCIM");
    mkdir(dcim.c_str(), 0700);
    mkdir((dcim + "/100CANON").c_str(), 0700);
    mkdir((dcim + "/.thumbnails").c_str(), 0700);
    // Each seed gives a different picture, so none of the five is a copy of another. With the HEIC
    // and the movie they make the 7 files that can be imported.
    for (int i = 1; i <= 5; ++i) {
      fixtures::PhotoSpec spec;
      spec.seed = i;
      fixtures::writePhoto(dcim + "/100CANON/IMG_000" + std::to_string(i) + ".JPG", spec);
    }
    fixtures::writePhoto(dcim + "/100CANON/IMG_0006.heic");
    fixtures::writeMovie(dcim + "/100CANON/MVI_0007.MOV");
    // From here on nothing is importable. Five entries are ignored without a message: the hidden
    // folder, the hidden photo, the .xmp, the .txt and the link.
    fixtures::writePhoto(dcim + "/.thumbnails/t.jpg");
    fixtures::writePhoto(dcim + "/.hidden.jpg");
    harness::write_file(dcim + "/100CANON/IMG_0001.xmp", "<x:xmpmeta/>");
    harness::write_file(dcim + "/README.txt", "camera notes");
    // These two carry a photo's extension, so they are tried and then refused for their content,
    // which is counted apart from the ignored files.
    harness::write_file(dcim + "/100CANON/text.jpg", "not a photo\n");
    harness::write_file(dcim + "/100CANON/empty.jpg", "");
    ASSERT_EQ(symlink("..", (dcim + "/100CANON/up").c_str()), 0);
  }

  std::string dcim() const { return lib.file("DCIM"); }

  LibrarySession lib;
};

// The folder gives 7 files and the loose PNG makes 8. Refusals do not stop the rest from being
// imported, but they do turn the exit status to 1.
TEST_F(PhotolibImport, FoldersAreWalkedAndEndWithOneSummaryLine) {
  makeCameraFolder();
  fixtures::writePhoto(lib.file("loose.png"));
  harness::RunResult r = lib.photolib({"import", dcim(), lib.file("loose.png")});
  EXPECT_EQ(r.status, 1);  // two files were refused
  EXPECT_EQ(r.out,
            "Imported 8 files, skipped 0 duplicates, refused 2, failed 0; ignored 5 hidden or "
            "non-media files.\n");
  std::string refusal = ": it is not a photo, video or audio file that photolib can read.\n";
  EXPECT_NE(r.err.find("photolib: Cannot import " + dcim() + "/100CANON/empty.jpg" + refusal),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("photolib: Cannot import " + dcim() + "/100CANON/text.jpg" + refusal),
            std::string::npos);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;  // no progress off a tty

  std::vector<json> listing = lib.list();
  EXPECT_EQ(resourceNames(listing),
            (std::set<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "IMG_0004.JPG",
                                   "IMG_0005.JPG", "IMG_0006.heic", "MVI_0007.MOV", "loose.png"}));
  EXPECT_EQ(folderEntries(lib.folder() + "/resources").size(), 8u);    // no staging file left
  // One fewer than the stored files, because the movie gets no preview.
  EXPECT_EQ(folderEntries(lib.folder() + "/derivatives").size(), 7u);  // a preview per photo
  for (const json& asset : listing) EXPECT_FALSE(asset["createdAt"].is_null());
}

TEST_F(PhotolibImport, ImportingAgainSkipsWhatIsAlreadyThere) {
  makeCameraFolder();
  // The result is not checked here: the two unreadable files make this run end with status 1, as
  // in the test above.
  lib.photolib({"import", "--quiet", dcim()});
  std::string listing = lib.photolibOk({"list"});
  auto stored = folderEntries(lib.folder() + "/resources");

  harness::RunResult again = lib.photolib({"import", dcim()});
  // The 7 files of the first run are now duplicates. The two bad ones were never recorded, so they
  // are tried and refused again.
  EXPECT_EQ(again.out,
            "Imported 0 files, skipped 7 duplicates, refused 2, failed 0; ignored 5 hidden or "
            "non-media files.\n");
  EXPECT_EQ(lib.photolibOk({"list"}), listing);
  EXPECT_EQ(folderEntries(lib.folder() + "/resources"), stored);  // no bytes copied again

  // A second copy of a folder in one run: each name and content once.
  std::string copy = lib.file("copy");
  mkdir(copy.c_str(), 0700);
  fixtures::PhotoSpec spec;
  spec.seed = 40;
  fixtures::writePhoto(copy + "/NEW.JPG", spec);
  std::string twin = lib.file("twin");
  mkdir(twin.c_str(), 0700);
  // A hard link gives the same bytes under the same name in another folder, which is what makes it
  // a duplicate within a single run.
  ASSERT_EQ(link((copy + "/NEW.JPG").c_str(), (twin + "/NEW.JPG").c_str()), 0);
  // Same name with other bytes, and same bytes under another name, are new files.
  spec.seed = 41;
  fixtures::writePhoto(copy + "/IMG_0001.JPG", spec);
  ASSERT_EQ(link((dcim() + "/100CANON/IMG_0002.JPG").c_str(), (copy + "/renamed.JPG").c_str()), 0);
  // Four names go in. One NEW.JPG is imported and its twin skipped, IMG_0001.JPG is new because
  // its bytes differ from the stored one, and renamed.JPG is imported but reported as a copy,
  // since it has the bytes of IMG_0002.JPG.
  harness::RunResult mixed = lib.photolib({"import", copy, twin});
  EXPECT_EQ(mixed.status, 0) << mixed.err;
  EXPECT_EQ(mixed.out,
            "Imported 3 files, skipped 1 duplicate, refused 0, failed 0; 1 file imported is a copy "
            "of a photo already in the library.\n");
  EXPECT_EQ(mixed.err, "");

  // All three files in this folder were imported a moment ago under the same names, so without the
  // option they would be skipped.
  harness::RunResult allowed = lib.photolib({"import", "--allow-duplicates", copy});
  EXPECT_EQ(allowed.out,
            "Imported 3 files, skipped 0 duplicates, refused 0, failed 0; 1 file imported is a "
            "copy of a photo already in the library.\n");
  // 7 from the camera folder, 3 from the mixed run and 3 more from the run that allows duplicates:
  // 13 assets.
  EXPECT_EQ(lib.list().size(), 7u + 3u + 3u);
}

// Name and size only tell which files may be duplicates; the digest decides.
TEST_F(PhotolibImport, SameNameAndSizeWithOtherBytesIsANewFile) {
  fixtures::writePhoto(lib.file("base.jpg"));
  const std::string photo = harness::read_file(lib.file("base.jpg"));
  for (const char* folder : {"first", "second", "third"}) mkdir(lib.file(folder).c_str(), 0700);
  // Bytes after the end of the picture: the same photo, another file.
  harness::write_file(lib.file("first/IMG_1.JPG"), photo + "card 1");
  // Both endings are six bytes long, so the sizes match and only the content tells the files
  // apart. The third file repeats the first exactly.
  harness::write_file(lib.file("second/IMG_1.JPG"), photo + "card 2");
  harness::write_file(lib.file("third/IMG_1.JPG"), photo + "card 1");
  EXPECT_EQ(lib.photolib({"import", lib.file("first")}).out,
            "Imported 1 file, skipped 0 duplicates, refused 0, failed 0.\n");
  // The file in second has a new digest and is imported; the one in third matches the file
  // imported from first and is skipped.
  EXPECT_EQ(lib.photolib({"import", lib.file("second"), lib.file("third")}).out,
            "Imported 1 file, skipped 1 duplicate, refused 0, failed 0.\n");
  EXPECT_EQ(lib.list().size(), 2u);
}

// A file whose header reads but whose pixels stop halfway is as unreadable as one with no

// The mean of each colour band of a picture file, or nothing when it cannot be read.
std::optional<std::vector<double>> meanColour(const std::string& path) {
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (!image) return std::nullopt;
  std::vector<double> means;
  // At most three bands are measured, so an alpha channel is left out. A greyscale picture gives
  // fewer than three means and ends as nothing below.
  for (int band = 0; band < 3 && band < image->Bands; ++band) {
    VipsImage* one = nullptr;
    double mean = 0;
    // libvips decodes lazily: opening reads little more than the header, and vips_avg is what
    // pulls the pixels through. Damaged pixel data therefore shows here rather than at the open.
    if (vips_extract_band(image, &one, band, nullptr) == 0 && vips_avg(one, &mean, nullptr) == 0)
      means.push_back(mean);
    // The band image exists even when averaging it failed, so it is released whatever the outcome.
    if (one) g_object_unref(one);
  }
  g_object_unref(image);
  vips_error_clear();
  if (means.size() != 3) return std::nullopt;
  return means;
}

// Photos rewritten in place again and again while they are imported: each preview shows the
// bytes the library keeps, never a picture the source held a moment earlier.
TEST_F(PhotolibImport, PreviewsShowTheBytesTheLibraryKeepsWhileSourcesChange) {
  // photolib runs as its own process, so this only sets up libvips inside the test, for
  // meanColour.
  ASSERT_EQ(vips_init("import_test"), 0);
  constexpr int kFiles = 48;
  const std::string folder = lib.file("changing");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The two colours differ by 190 in the red and blue bands, far beyond the tolerance of 3 used
  // below, so a preview made from the other picture cannot pass.
  fixtures::writeBmp(lib.file("red.bmp"), {220, 30, 30}, 800, 600);
  fixtures::writeBmp(lib.file("blue.bmp"), {30, 30, 220}, 800, 600);
  const std::string colours[2] = {harness::read_file(lib.file("red.bmp")),
                                  harness::read_file(lib.file("blue.bmp"))};
  // Equal sizes let one picture be written over the other from offset 0 without changing the
  // file's length, so a source caught halfway through a write is still a whole BMP holding some of
  // each colour.
  ASSERT_EQ(colours[0].size(), colours[1].size());
  std::vector<int> fds;
  for (int i = 0; i < kFiles; ++i) {
    std::string path = folder + "/IMG_" + std::to_string(i) + ".bmp";
    harness::write_file(path, colours[0]);
    // Opened without O_TRUNC, so the first picture stays in place until the racer writes. Holding
    // the descriptors keeps every write on the same file.
    fds.push_back(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_GE(fds.back(), 0);
  }
  std::atomic<bool> stop{false};
  std::thread racer([&] {
    for (unsigned n = 0; !stop; ++n) {
      // Each pass over the 48 files uses one colour and the next pass the other: n = 50 writes
      // blue to file 2, n = 98 writes red to it.
      const std::string& bytes = colours[(n / kFiles) % 2];
      static_cast<void>(pwrite(fds[n % kFiles], bytes.data(), bytes.size(), 0));
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  harness::RunResult r = lib.photolib({"import", "--quiet", folder});
  // The order matters: the thread uses fds and colours by reference, so it must be stopped and
  // joined before the descriptors are closed. The status is asserted only after that, since a
  // failed ASSERT returns, and destroying a thread that is still joinable ends the whole test
  // program.
  stop = true;
  racer.join();
  for (int fd : fds) close(fd);
  ASSERT_EQ(r.status, 0) << "signal " << r.signal << ": " << r.err;

  const std::string resources = lib.folder() + "/resources/";
  const std::string derivatives = lib.folder() + "/derivatives/";
  int compared = 0;
  for (const std::string& stored : folderEntries(lib.folder() + "/resources")) {
    auto kept = meanColour(resources + stored);
    auto shown = meanColour(derivatives + stored + ".jpg");
    // Both values are dereferenced below, so the test has to stop here if either picture cannot be
    // read.
    ASSERT_TRUE(kept && shown) << stored;
    // Comparing with the stored file instead of a fixed colour also covers a file kept as a
    // mixture: half red and half blue averages about 125, 30, 125, and its preview must show the
    // same.
    for (int band = 0; band < 3; ++band)
      EXPECT_NEAR((*shown)[band], (*kept)[band], 3.0) << stored << " band " << band;
    ++compared;
  }
  // Without this count an empty resources folder would pass, as the loop would compare nothing.
  EXPECT_EQ(compared, kFiles);
}

// header: refused at import, not recorded for previews and movies to fail on later.
TEST_F(PhotolibImport, PhotosCutShortAreRefused) {
  fixtures::writePhoto(lib.file("good.jpg"));
  harness::RunOptions convert;
  convert.args = {"copy", lib.file("good.jpg"), lib.file("good.png")};
  ASSERT_EQ(harness::run("/usr/bin/vips", convert).status, 0);
  std::string png = harness::read_file(lib.file("good.png"));
  // The header stands at the start of a PNG, so the first half still declares a full picture while
  // its pixel data breaks off.
  harness::write_file(lib.file("cut.png"), png.substr(0, png.size() / 2));
  harness::RunResult r = lib.photolib({"import", lib.file("good.png"), lib.file("cut.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Imported 1 file, skipped 0 duplicates, refused 1, failed 0.\n");
  EXPECT_EQ(r.err, "photolib: Cannot import " + lib.file("cut.png") +
                       ": it is not a photo, video or audio file that photolib can read.\n");
  EXPECT_EQ(lib.list().size(), 1u);
  EXPECT_EQ(folderEntries(lib.folder() + "/derivatives").size(), 1u);
}

// A photo whose header declares more than the decoders take says so, with the limit.
TEST_F(PhotolibImport, PhotosOverTheSizeLimitsAreRefusedAsTooLarge) {
  // About 4295 megapixels declared here and 400 in the DNG below, against the limit of 120.
  harness::write_file(lib.file("bomb.gif"), fixtures::gifDeclaring(65535, 65535));
  fixtures::DngScene huge;
  // The DNG really holds 8 by 8 pixels; only the declared size is huge, so the refusal has to come
  // from the header.
  huge.width = huge.height = 8;
  huge.colour = [](int, int) { return fixtures::Rgb{128, 128, 128}; };
  huge.declaredWidth = huge.declaredHeight = 20000;
  harness::write_file(lib.file("huge.dng"), fixtures::dngFile(huge));
  for (const char* name : {"bomb.gif", "huge.dng"}) {
    harness::RunResult r = lib.photolib({"import", lib.file(name)});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, "photolib: Cannot import " + lib.file(name) +
                         ": it is too large; photolib reads photos of at most 120 megapixels in "
                         "this format.\n");
  }
  EXPECT_FALSE(harness::exists(lib.folder()));  // refused before the library was opened
}

// A path named on the command line is reported even when it is not a file: the missing one counts
// as failed, the pipe as refused. Opening a pipe for reading normally blocks until something
// writes to it, so the import must recognise it first.
TEST_F(PhotolibImport, ProblemsWithNamedPathsAreCountedAndTheRestImported) {
  fixtures::writePhoto(lib.file("good.jpg"));
  mkfifo(lib.file("pipe.jpg").c_str(), 0600);
  std::string missing = lib.file("missing.jpg");
  harness::RunResult r =
      lib.photolib({"import", lib.file("good.jpg"), missing, lib.file("pipe.jpg")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Imported 1 file, skipped 0 duplicates, refused 1, failed 1.\n");
  EXPECT_EQ(r.err, "photolib: Cannot read " + missing + ": No such file or directory.\n" +
                       "photolib: Cannot import " + lib.file("pipe.jpg") +
                       ": it is not a file or folder.\n");
  EXPECT_EQ(lib.list().size(), 1u);
}

TEST_F(PhotolibImport, ExportCopiesOriginalsOutWithoutReplacingAnything) {
  fixtures::writePhoto(lib.file("IMG_1.HEIC"));
  fixtures::writeMovie(lib.file("IMG_1.MOV"));
  fixtures::writePhoto(lib.file("solo.jpg"));
  // The photo and the movie become one asset with two resources, so exporting this identifier
  // yields two files.
  std::string live = lib.import({"--live", lib.file("IMG_1.MOV"), lib.file("IMG_1.HEIC")});
  std::string solo = lib.import({lib.file("solo.jpg")});
  std::string out = lib.file("out");
  mkdir(out.c_str(), 0700);

  EXPECT_EQ(lib.photolibOk({"export", live, solo, out}), "");
  EXPECT_EQ(folderEntries(out), (std::set<std::string>{"IMG_1.HEIC", "IMG_1.MOV", "solo.jpg"}));
  for (const char* name : {"IMG_1.HEIC", "IMG_1.MOV", "solo.jpg"})
    EXPECT_EQ(harness::read_file(out + "/" + name), harness::read_file(lib.file(name))) << name;

  // Taken names stay as they are, links included; the other files are still copied.
  ASSERT_EQ(unlink((out + "/IMG_1.HEIC").c_str()), 0);
  ASSERT_EQ(unlink((out + "/IMG_1.MOV").c_str()), 0);
  harness::write_file(lib.file("precious"), "keep me");
  // The taken name is a link to a file elsewhere. An export that followed it would overwrite the
  // target, which is why the content of precious is checked afterwards.
  ASSERT_EQ(symlink(lib.file("precious").c_str(), (out + "/IMG_1.MOV").c_str()), 0);
  // An unknown identifier stops the export before anything is copied.
  harness::RunResult unknown = lib.photolib({"export", live, "NOPE/L0/001", out});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "photolib: No asset has the identifier \"NOPE/L0/001\".\n");
  EXPECT_FALSE(harness::exists(out + "/IMG_1.HEIC"));
  // Only the MOV name is taken. The HEIC is still copied, and the one file left out is enough for
  // status 1.
  harness::RunResult again = lib.photolib({"export", live, out});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "photolib: " + out + "/IMG_1.MOV already exists; it was left as it is.\n");
  EXPECT_EQ(harness::read_file(lib.file("precious")), "keep me");
  EXPECT_EQ(harness::read_file(out + "/IMG_1.HEIC"), harness::read_file(lib.file("IMG_1.HEIC")));

  lib.photolibOk({"offload", solo});
  std::string cloudOut = lib.file("cloud-out");
  mkdir(cloudOut.c_str(), 0700);
  // The destination is a new, empty folder, so the failure cannot come from a taken name, and it
  // must stay empty: not even an empty solo.jpg may be left behind.
  harness::RunResult offloaded = lib.photolib({"export", solo, cloudOut});
  EXPECT_EQ(offloaded.status, 1);
  EXPECT_EQ(offloaded.err,
            "photolib: Cannot export solo.jpg: its bytes are held only in the cloud.\n");
  EXPECT_TRUE(folderEntries(cloudOut).empty());
}

// A catalog of the previous schema (no digests) is served as before and upgraded on the
// first change; digests of its resources are computed when a duplicate check needs them.
TEST_F(PhotolibImport, CatalogsWithoutDigestsAreUpgradedAndStillChecked) {
  fixtures::writePhoto(lib.file("old.jpg"));
  std::string id = lib.import({"--created", "2020-01-01T00:00:00Z", lib.file("old.jpg")});
  lib.photolibOk({"access", "authorized"});
  // Takes the catalog back to version 1. The indexes go first, because SQLite refuses to drop a
  // column that an index still uses.
  execute(lib.folder(),
          "DROP INDEX resources_by_name_and_size; DROP INDEX resources_by_folded_name;"
          " DROP INDEX resources_by_digest; ALTER TABLE resources DROP COLUMN folded_name;"
          " ALTER TABLE resources DROP COLUMN sha256;"
          " ALTER TABLE resources DROP COLUMN device; ALTER TABLE resources DROP COLUMN inode;"
          " DELETE FROM settings WHERE key = 'name_folding'; PRAGMA user_version = 1");
  ASSERT_EQ(query(lib.folder(), "PRAGMA user_version"), std::vector<std::string>{"1"});
  {
    // The block closes this library before the catalog is queried directly.
    photos::CatalogLibrary library(lib.folder());  // as galleryscout opens it
    auto assets = library.fetchAllAssets();
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0]->localIdentifier(), id);
    EXPECT_EQ(assets[0]->resources().at(0)->originalFilename(), "old.jpg");
  }
  // Nothing was imported or edited since the downgrade: opening and reading the catalog in the
  // block above is enough to bring it from version 1 to 5.
  EXPECT_EQ(query(lib.folder(), "PRAGMA user_version"), std::vector<std::string>{"5"});
  // The upgrade fills in the folded name, which follows from the name already in the catalog, but
  // leaves the digest NULL until a comparison needs it.
  EXPECT_EQ(query(lib.folder(), "SELECT sha256 FROM resources"), std::vector<std::string>{"NULL"});
  EXPECT_EQ(query(lib.folder(), "SELECT folded_name FROM resources"),
            std::vector<std::string>{"old.jpg"});

  harness::RunResult again = lib.photolib({"import", lib.file("old.jpg")});
  // A duplicate named as the only file is an error with status 1, unlike the run over two folders
  // above, which skips one and ends with 0.
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("already in the library as asset \"" + id + "\""), std::string::npos)
      << again.err;
  std::vector<std::string> digests = query(lib.folder(), "SELECT sha256 FROM resources");
  // Still one row, so the refused import added nothing. The digest is now stored as 64 hexadecimal
  // digits, the 32 bytes of a SHA-256.
  ASSERT_EQ(digests.size(), 1u);
  EXPECT_EQ(digests[0].size(), 64u);
}

}  // namespace

namespace {

struct TerminalRun {
  std::string out;       // standard output, a pipe
  std::string terminal;  // standard error, a pseudo-terminal
  // Stays -1 when the terminal or pipe cannot be made, and is also -1 when a signal ended the
  // program, so it never looks like a normal exit.
  int status = -1;
};

// photolib with standard error on a pseudo-terminal, as when a user runs it by hand.
TerminalRun runOnTerminal(const std::vector<std::string>& args) {
  TerminalRun run;
  int master = -1, slave = -1, out[2];
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(out) != 0) return run;
  std::string program = harness::program_path("photolib");
  pid_t pid = fork();
  if (pid == 0) {
    // Only standard output and standard error are replaced. Keeping them on separate channels lets
    // a test tell the summary from the progress line.
    dup2(out[1], 1);
    dup2(slave, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and buffered output the child
    // inherited from the test program; 127 is the shell's status for a command that could not be
    // run.
    _exit(127);
  }
  // The parent has to give up its own copies of the ends the child writes to. While out[1] stayed
  // open here, the read loop below would never see the end of the pipe.
  close(slave);
  close(out[1]);
  char buffer[4096];
  // Drained before waitpid: a child blocked on a full pipe would never exit. The loop ends once
  // the child's end of the pipe is closed.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, n);
  int status = 0;
  waitpid(pid, &status, 0);
  // With the child gone, the reads take what the terminal still holds and then fail instead of
  // waiting for more, which ends the loop.
  fcntl(master, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) run.terminal.append(buffer, n);
  close(master);
  close(out[0]);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(PhotolibImport, ProgressShowsOnATerminalOnlyAndIsWipedAtTheEnd) {
  makeCameraFolder();
  std::vector<std::string> args = {"--library", lib.folder(), "import", dcim()};
  TerminalRun shown = runOnTerminal(args);
  EXPECT_EQ(shown.status, 1);
  EXPECT_TRUE(shown.out.starts_with("Imported 7 files,")) << shown.out;
  EXPECT_NE(shown.terminal.find("\rImporting "), std::string::npos) << shown.terminal;
  // The total is the 7 importable files plus the 2 that will be refused; the five ignored entries
  // are not part of it.
  EXPECT_NE(shown.terminal.find(" of 9, "), std::string::npos) << shown.terminal;
  EXPECT_NE(shown.terminal.find("files/s, about "), std::string::npos) << shown.terminal;
  EXPECT_NE(shown.terminal.find("photolib: Cannot import "), std::string::npos);
  // Carriage return, then the sequence that erases to the end of the line. As the very last
  // output, it leaves no progress text on the user's screen.
  EXPECT_TRUE(shown.terminal.ends_with("\r\033[K")) << shown.terminal;

  // Position 3 is just after the import command and before the folder.
  args.insert(args.begin() + 3, "--quiet");
  TerminalRun quiet = runOnTerminal(args);
  EXPECT_TRUE(quiet.out.starts_with("Imported 0 files, skipped 7 duplicates")) << quiet.out;
  EXPECT_EQ(quiet.terminal.find("Importing"), std::string::npos) << quiet.terminal;
  // A carriage return alone would prove nothing, since a terminal by default turns each line end
  // into carriage return and line feed. The escape character appears only if the progress line was
  // drawn or wiped.
  EXPECT_EQ(quiet.terminal.find('\033'), std::string::npos) << quiet.terminal;
}

}  // namespace
