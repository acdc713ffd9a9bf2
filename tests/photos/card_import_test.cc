// A memory card and a phone dump imported as a photographer shot them: RAW+JPEG pairs and
// live photos become one asset each, clips are dated by their containers, junk is ignored
// or refused, renamed copies are reported, and a dry run changes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "imaging/dng_writer.h"
#include "library_session.h"
#include "photo_fixtures.h"

namespace {

void setModificationTime(const std::string& path, time_t seconds) {
  // Sets the access and modification times alike. The latter is the date an import falls back on
  // for a file that records none.
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A camera's DNG of a flat grey scene (the seed sets the grey, so each file differs).
void writeRaw(const std::string& path, int seed, const std::string& dateTimeOriginal = {}) {
  fixtures::DngScene scene;
  // Seeds 2, 4 and 6 give greys 80, 100 and 120. Up to seed 19 the value fits a byte; seed 20
  // would wrap to 4.
  auto grey = static_cast<std::uint8_t>(60 + seed * 10);
  scene.colour = [grey](int, int) { return fixtures::Rgb{grey, grey, grey}; };
  scene.dateTimeOriginal = dateTimeOriginal;
  harness::write_file(path, fixtures::dngFile(scene));
}

// Returns the container's bare creation time with a newline after it, as the options drop both the
// section wrapper and the key.
std::string probedCreationTime(const std::string& path) {
  harness::RunOptions probe;
  probe.args = {
      "-v", "error", "-show_entries", "format_tags=creation_time", "-of", "default=nw=1:nk=1",
      path};
  return harness::run("/usr/bin/ffprobe", probe).out;
}

// For output whose line order is not under test. The newline that ends the text adds no empty
// line.
std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The card lies in the session's temporary folder beside the library's data. Each test gets a new
// fixture, so it starts with an untouched card and an empty library.
class CardImport : public ::testing::Test {
 protected:
  // DCIM/100CANON: a RAW+JPEG pair (names in two letter cases), a pair whose raw alone
  // records its date, a live photo, a dated clip and an undated one, a damaged JPEG and
  // junk; DCIM/101CANON: a raw whose name is that of the first pair, in another folder.
  void SetUp() override {
    // Parents come first, because mkdir creates one level at a time.
    for (const char* folder : {"DCIM", "DCIM/100CANON", "DCIM/101CANON"})
      ASSERT_EQ(mkdir(lib.file(folder).c_str(), 0700), 0);
    fixtures::PhotoSpec first = fixtures::takenAt("2021:03:04 05:06:07");
    first.seed = 1;
    fixtures::writePhoto(card("IMG_0001.JPG"), first);
    writeRaw(card("img_0001.dng"), 2);
    fixtures::PhotoSpec undated;
    undated.seed = 3;
    fixtures::writePhoto(card("img_0002.jpg"), undated);
    // Set after the photo is written, since writing would renew it. The time is a decoy: this
    // September 2020 date must lose to the February 2020 date recorded in the raw.
    setModificationTime(card("img_0002.jpg"), 1600000000);
    writeRaw(card("IMG_0002.DNG"), 4, "2020:02:03 04:05:06");
    fixtures::PhotoSpec live = fixtures::takenAt("2022:01:02 03:04:05");
    live.seed = 5;
    fixtures::writePhoto(card("IMG_0003.HEIC"), live);
    // Two seconds later than the photo, so the asset's date shows which of the two files it came
    // from.
    fixtures::writeClip(card("IMG_0003.MOV"), "2022-01-02T03:04:07Z");
    fixtures::writeClip(card("MVI_0004.MOV"), "2022-05-06T07:08:09Z");
    fixtures::writeClip(card("MVI_0005.MOV"));
    setModificationTime(card("MVI_0005.MOV"), 1500000000);
    harness::write_file(card("broken.JPG"), "not a photo\n");
    harness::write_file(card("notes.txt"), "shot list");
    harness::write_file(card(".DS_Store"), "junk");
    writeRaw(lib.file("DCIM/101CANON/IMG_0001.DNG"), 6);
  }

  std::string card(const std::string& name) const { return lib.file("DCIM/100CANON/" + name); }

  // The listing keyed by each asset's first file name.
  std::map<std::string, json> assetsByName() const {
    std::map<std::string, json> byName;
    // A pair is listed under its photo, which comes first in its resources. Assets with the same
    // first name would overwrite each other, so a map of six entries also proves six distinct
    // names. Case counts: IMG_0001.DNG is the lone raw, img_0001.dng half of a pair.
    for (const json& asset : lib.list()) byName[asset["resources"][0]["name"]] = asset;
    return byName;
  }

  LibrarySession lib;
};

// The nine files are two raw pairs, the live photo's two files, two clips and the raw in the other
// folder: 4 + 2 + 2 + 1. They make 2 + 1 + 2 + 1 = 6 assets. The refused file is broken.JPG; the
// ignored ones are notes.txt and .DS_Store.
const char* const cardSummary =
    "Imported 9 files as 6 assets (2 raw pairs, 1 live photo), skipped 0 duplicates, refused 1, "
    "failed 0; ignored 2 hidden or non-media files.\n";

TEST_F(CardImport, PairsBecomeOneAssetAndClipsKeepTheirDates) {
  // Checks the fixture before the import, so that a wrong date later points at photolib and not at
  // the clip.
  ASSERT_EQ(probedCreationTime(card("MVI_0004.MOV")), "2022-05-06T07:08:09.000000Z\n");
  // LibRaw's own tools read the raws (on a copy: they write beside it).
  harness::write_file(lib.file("probe.dng"), harness::read_file(card("img_0001.dng")));
  ASSERT_GT(fixtures::librawReference(lib.file("probe.dng")).width, 0);
  harness::RunResult r = lib.photolib({"import", lib.file("DCIM")});
  EXPECT_EQ(r.status, 1);  // the damaged JPEG
  EXPECT_EQ(r.out, cardSummary);
  EXPECT_EQ(r.err, "photolib: Cannot import " + card("broken.JPG") +
                       ": it is not a photo, video or audio file that photolib can read.\n");

  std::map<std::string, json> assets = assetsByName();
  ASSERT_EQ(assets.size(), 6u);
  // In these rows a photo asset has media type 1 and a clip 2. Among the resources, 1 is the
  // photo, 2 a clip of its own, 4 the raw of a pair and 9 the video of a live photo.
  struct Expected {
    const char* first;
    int mediaType;
    const char* resources;
    double createdAt;
  } expected[] = {
      {"IMG_0001.JPG", 1,
       R"([{"type":1,"name":"IMG_0001.JPG","local":true},
           {"type":4,"name":"img_0001.dng","local":true}])",
       1614834367.0},  // the photo's EXIF date
      {"img_0002.jpg", 1,
       R"([{"type":1,"name":"img_0002.jpg","local":true},
           {"type":4,"name":"IMG_0002.DNG","local":true}])",
       1580702706.0},  // the photo records no date: the raw's
      {"IMG_0003.HEIC", 1,
       R"([{"type":1,"name":"IMG_0003.HEIC","local":true},
           {"type":9,"name":"IMG_0003.MOV","local":true}])",
       1641092645.0},  // the photo's date, not the clip's
      {"MVI_0004.MOV", 2, R"([{"type":2,"name":"MVI_0004.MOV","local":true}])",
       1651820889.0},  // the container's creation_time
      {"MVI_0005.MOV", 2, R"([{"type":2,"name":"MVI_0005.MOV","local":true}])", 1500000000.0},
      {"IMG_0001.DNG", 1, R"([{"type":1,"name":"IMG_0001.DNG","local":true}])", -1},
  };
  for (const Expected& e : expected) {
    const json& asset = assets[e.first];
    EXPECT_EQ(asset["mediaType"], e.mediaType) << e.first;
    EXPECT_EQ(asset["resources"], json::parse(e.resources)) << e.first;
    // The lone raw was written without a date, so its row holds -1 and its creation time is not
    // compared.
    if (e.createdAt >= 0) {
      EXPECT_EQ(asset["createdAt"], e.createdAt) << e.first;
    }
  }
  std::string table = lib.photolibOk({"list", "--format", "table"});
  std::string liveId = assets["IMG_0003.HEIC"]["id"];
  EXPECT_NE(table.find(liveId + " live photo "), std::string::npos) << table;
  // One stored file for each imported one: pairing joins files into an asset but merges none of
  // them.
  EXPECT_EQ(folderEntries(lib.folder() + "/resources").size(), 9u);
  EXPECT_EQ(folderEntries(lib.folder() + "/derivatives").size(), 4u);  // one per photo asset

  // Again: every file of every pair a duplicate, nothing recorded twice.
  harness::RunResult again = lib.photolib({"import", lib.file("DCIM")});
  // The part about assets and pairs is gone because nothing was imported. The damaged JPEG is
  // refused again, as a refusal is not remembered as a duplicate.
  EXPECT_EQ(again.out,
            "Imported 0 files, skipped 9 duplicates, refused 1, failed 0; ignored 2 hidden or "
            "non-media files.\n");
  EXPECT_EQ(lib.list().size(), 6u);
}

TEST_F(CardImport, NamesThatOnlyLookAlikeStayApart) {
  std::string phone = lib.file("phone");
  ASSERT_EQ(mkdir(phone.c_str(), 0700), 0);
  auto photo = [&](const std::string& name, int seed) {
    fixtures::PhotoSpec spec;
    spec.seed = seed;
    fixtures::writePhoto(phone + "/" + name, spec);
  };
  fixtures::writeClip(phone + "/IMG_0009.MOV");  // a video without its photo
  photo("IMG_0010.JPG", 1);
  photo("IMG_0010.HEIC", 2);  // two photos of one name: no pair
  // With two photos of its base name to choose from, the clip joins neither and becomes an asset
  // of its own.
  fixtures::writeClip(phone + "/IMG_0010.MOV");
  photo("IMG_0011.HEIC", 3);
  photo("still.jpg", 4);
  // JPEG data under a .MOV name. Its contents decide, so it is imported as a photo and does not
  // make IMG_0011.HEIC a live photo.
  ASSERT_EQ(std::rename((phone + "/still.jpg").c_str(), (phone + "/IMG_0011.MOV").c_str()), 0);
  photo("IMG_0012.JPG", 5);
  // Only the last extension is taken off, which leaves "IMG_0012.MOV.jpg" and not "IMG_0012", so
  // it does not pair with the photo.
  fixtures::writeClip(phone + "/IMG_0012.MOV.jpg.mov");  // another base name
  harness::RunResult r = lib.photolib({"import", phone});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Imported 8 files, skipped 0 duplicates, refused 0, failed 0.\n");
  // One resource in each asset means that none of the eight files was paired.
  for (const json& asset : lib.list()) EXPECT_EQ(asset["resources"].size(), 1u) << asset;
}

TEST_F(CardImport, DryRunReportsTheSameAndChangesNothing) {
  for (const char* dry : {"--dry-run", "-n"}) {
    harness::RunResult r = lib.photolib({"import", dry, lib.file("DCIM")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, cardSummary);
    // Not even the library's folder may appear. This also means the second option is tried with no
    // library present, like the first.
    EXPECT_FALSE(harness::exists(lib.folder())) << dry;
  }
  // One file named alone takes the summary form too.
  harness::RunResult one = lib.photolib({"import", "-n", card("IMG_0001.JPG")});
  // Only the named file counts: its raw lies beside it on the card but is not drawn in.
  EXPECT_EQ(one.out, "Imported 1 file, skipped 0 duplicates, refused 0, failed 0.\n");

  // A real import of one clip and one half of a pair, so that the next dry run meets a library
  // that already holds part of the card.
  lib.photolibOk({"import", "--quiet", card("MVI_0004.MOV"), card("IMG_0001.JPG")});
  std::string listing = lib.photolibOk({"list"});
  std::set<std::string> stored = folderEntries(lib.folder() + "/resources");
  harness::RunResult again = lib.photolib({"import", "-n", lib.file("DCIM")});
  // Two of the nine files are known, which leaves seven. The raw img_0001.dng no longer counts as
  // half of a pair because its photo is a duplicate; it makes the fifth asset beside the other
  // pair, the live photo, the undated clip and the lone raw.
  EXPECT_EQ(again.out,
            "Imported 7 files as 5 assets (1 raw pair, 1 live photo), skipped 2 duplicates, "
            "refused 1, failed 0; ignored 2 hidden or non-media files.\n");
  EXPECT_EQ(lib.photolibOk({"list"}), listing);
  EXPECT_EQ(folderEntries(lib.folder() + "/resources"), stored);
}

TEST_F(CardImport, VerboseNamesEveryFile) {
  // Imported beforehand so that the verbose output has a skipped file to name, with the identifier
  // of the asset it duplicates. That leaves eight files and five assets for the second run.
  lib.photolibOk({"import", card("MVI_0004.MOV")});
  std::string clip = lib.list().front()["id"];
  harness::RunResult r = lib.photolib({"import", "-v", lib.file("DCIM")});
  // The lines for single files say "imported" in lower case, so the last capitalised word starts
  // the summary. What comes before it is compared line by line.
  std::string summary = r.out.substr(r.out.rfind("Imported"));
  EXPECT_EQ(summary,
            "Imported 8 files as 5 assets (2 raw pairs, 1 live photo), skipped 1 duplicate, "
            "refused 1, failed 0; ignored 2 hidden or non-media files.\n");
  std::vector<std::string> lines = sortedLines(r.out.substr(0, r.out.size() - summary.size()));
  std::vector<std::string> expected = {
      "ignored " + card(".DS_Store"),
      "ignored " + card("notes.txt"),
      "imported " + card("IMG_0001.JPG"),
      "imported " + card("IMG_0002.DNG") + " (raw of img_0002.jpg)",
      "imported " + card("IMG_0003.HEIC"),
      "imported " + card("IMG_0003.MOV") + " (video of IMG_0003.HEIC)",
      "imported " + card("MVI_0005.MOV"),
      "imported " + card("img_0001.dng") + " (raw of IMG_0001.JPG)",
      "imported " + card("img_0002.jpg"),
      "imported " + lib.file("DCIM/101CANON/IMG_0001.DNG"),
      "refused " + card("broken.JPG"),
      "skipped " + card("MVI_0004.MOV") + ": a duplicate of " + clip,
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected) << r.out;
  // A carriage return would be the mark of a progress line redrawn in place, which has no business
  // in captured output.
  EXPECT_EQ(r.err.find("\r"), std::string::npos);
}

TEST_F(CardImport, RenamedCopiesAreReportedOrSkipped) {
  std::string id = lib.import({card("IMG_0001.JPG")});
  std::string later = lib.file("later");
  ASSERT_EQ(mkdir(later.c_str(), 0700), 0);
  // A hard link gives the same bytes a second name without writing them again. The new name is
  // what makes it a copy and not a duplicate: the two are counted apart in the summaries below.
  ASSERT_EQ(link(card("IMG_0001.JPG").c_str(), (later + "/copy_of_IMG_0001.JPG").c_str()), 0);
  ASSERT_EQ(link(card("IMG_0001.JPG").c_str(), (later + "/IMG_0001 (2).JPG").c_str()), 0);
  std::string copyNote = ": a copy of IMG_0001.JPG in " + id;

  harness::RunResult skipped = lib.photolib({"import", "-v", "--skip-copies", later});
  EXPECT_EQ(skipped.status, 0) << skipped.err;
  // Capitals sort before small letters, so the summary comes first and "IMG_0001 (2).JPG" ahead of
  // "copy_of_IMG_0001.JPG".
  EXPECT_EQ(sortedLines(skipped.out),
            (std::vector<std::string>{
                "Imported 0 files, skipped 0 duplicates and 2 copies of photos already in the "
                "library, refused 0, failed 0.",
                "skipped " + later + "/IMG_0001 (2).JPG" + copyNote,
                "skipped " + later + "/copy_of_IMG_0001.JPG" + copyNote}));
  // Skipping leaves no trace: no asset is added and no file is stored.
  EXPECT_EQ(lib.list().size(), 1u);
  EXPECT_EQ(folderEntries(lib.folder() + "/resources").size(), 1u);

  harness::RunResult imported = lib.photolib({"import", "-v", later});
  // Without the option the copies are imported, yet both notes name the first asset and not each
  // other. The library then holds 1 + 2 = 3 assets.
  EXPECT_EQ(sortedLines(imported.out),
            (std::vector<std::string>{
                "Imported 2 files, skipped 0 duplicates, refused 0, failed 0; 2 files imported are "
                "copies of photos already in the library.",
                "imported " + later + "/IMG_0001 (2).JPG" + copyNote,
                "imported " + later + "/copy_of_IMG_0001.JPG" + copyNote}));
  EXPECT_EQ(lib.list().size(), 3u);

  // Copies are of what the library held before the import, whatever order its files take.
  std::string twins = lib.file("twins");
  ASSERT_EQ(mkdir(twins.c_str(), 0700), 0);
  fixtures::PhotoSpec spec;
  // A seed used nowhere else here, so the library holds no photo with these contents beforehand.
  spec.seed = 77;
  fixtures::writePhoto(twins + "/a.jpg", spec);
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(link((twins + "/a.jpg").c_str(), (twins + "/b" + std::to_string(i) + ".jpg").c_str()),
              0);
  // All nine files have the same contents, yet none is skipped, because the first one stored does
  // not make the rest copies within the same import.
  EXPECT_EQ(lib.photolibOk({"import", "--skip-copies", twins}),
            "Imported 9 files, skipped 0 duplicates, refused 0, failed 0.\n");
}

}  // namespace
