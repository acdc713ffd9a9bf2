// Resource staging while a racer exchanges the name being dropped with another file in
// resources/: settling a recorded file, discarding an unrecorded one, and the sweep of an
// interrupted import's files. Whatever the timing, the other file is never deleted and
// the recorded file keeps its stored name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "harness/name_swapper.h"
#include "harness/temp_dir.h"
#include "library_session.h"
#include "platform/photos/resource_staging.h"

namespace {

constexpr int kTries = 150;

struct Case {
  const char* name;
  bool swapStoredName;  // else the staging name
  std::function<void(photos::ResourceStage&, const photos::StagedFile&)> drop;
  bool recorded;       // the file must stay under its stored name
  bool linked = true;  // else killed before the stored name was made
};

TEST(PhotosStagingRace, AnExchangingRacerNeverLosesTheOtherFile) {
  const Case cases[] = {
      {"settle", false, [](photos::ResourceStage& s, const photos::StagedFile& f) { s.settle(f); },
       true},
      {"discard, staging name", false,
       [](photos::ResourceStage& s, const photos::StagedFile& f) { s.discard(f); }, false},
      {"discard, stored name", true,
       [](photos::ResourceStage& s, const photos::StagedFile& f) { s.discard(f); }, false},
      {"sweep, recorded", false,
       [](photos::ResourceStage& s, const photos::StagedFile&) {
         s.sweep([](const std::string&) { return true; });
       },
       true},
      {"sweep, not recorded", false,
       [](photos::ResourceStage& s, const photos::StagedFile&) {
         s.sweep([](const std::string&) { return false; });
       },
       false},
      {"sweep, killed before the stored name", false,
       [](photos::ResourceStage& s, const photos::StagedFile&) {
         s.sweep([](const std::string&) { return false; });
       },
       false, false},
  };
  const std::string others = "another resource of the library", photo = "the imported photo";
  for (const Case& c : cases) {
    harness::TempDir dir;
    std::string library = dir / "library", resources = library + "/resources";
    harness::write_file(dir / "photo.jpg", photo);
    int lost = 0, misplaced = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
      photos::ResourceStage stage(library);
      int source = ::open((dir / "photo.jpg").c_str(), O_RDONLY);
      ASSERT_GE(source, 0);
      photos::StagedFile staged = stage.stage(source, "photo.jpg");
      ::close(source);
      if (c.linked) stage.link(staged);
      std::string decoy = resources + "/decoy";
      harness::write_file(decoy, others);
      std::string swapped =
          resources + "/" + (c.swapStoredName ? staged.storedName : photos::stagingName(staged));
      {
        harness::NameSwapper racer(swapped, decoy);
        while (harness::read_file(decoy) != photo) {
        }
        c.drop(stage, staged);
      }
      lost += harness::names_holding(resources, others).size() != 1;
      if (c.recorded) misplaced += harness::read_file(resources + "/" + staged.storedName) != photo;
      for (const std::string& name : folderEntries(resources))
        ::unlink((resources + "/" + name).c_str());
    }
    EXPECT_EQ(lost, 0) << c.name << ": the other file was lost";
    EXPECT_EQ(misplaced, 0) << c.name << ": the recorded file lost its stored name";
  }
}

}  // namespace
