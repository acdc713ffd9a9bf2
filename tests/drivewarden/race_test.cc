// Other writers racing publish and remove: threads swap the public name, the stage and the
// recovery directory with look-alikes, and take the public name, while drivewarden runs
// again and again. Whatever each run reports, no file is replaced, none is lost, nothing
// lands in a recovery directory other than the pinned one, and a success names the right
// file.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "drive.h"

namespace drivewarden_test {
namespace {

constexpr int kRuns = 150;

// Swaps two names back and forth until stopped.
class Swapper {
 public:
  Swapper(std::string a, std::string b)
      : thread_([this, a, b] {
          while (!stop_) renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        }) {}
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Keeps trying to create `path` exclusively, as another writer taking a free name would,
// and remembers the inode of the file it made.
class Claimer {
 public:
  Claimer(std::string path, std::string content)
      : thread_([this, path, content] {
          while (!stop_) {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0) continue;
            struct stat status;
            if (fstat(fd, &status) != 0 ||
                write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
              ADD_FAILURE() << "write " << path;
            }
            created_ = std::to_string(status.st_ino);
            close(fd);
            return;
          }
        }) {}
  ~Claimer() { stop(); }

  // Stops trying; the inode of the file made, or "" when the name never came free.
  std::string stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return created_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::string created_;
  std::thread thread_;
};

struct Found {
  std::string path;
  std::string content;
};

// Every regular file in `folder` and in the folders directly inside it, by inode.
std::multimap<std::string, Found> files_under(const std::string& folder) {
  std::multimap<std::string, Found> found;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return found;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) continue;
    if (S_ISDIR(status.st_mode)) {
      found.merge(files_under(path));
    } else {
      found.insert({std::to_string(status.st_ino), {path, harness::read_file(path)}});
    }
  }
  closedir(dir);
  return found;
}

class DrivewardenRace : public DriveTest {
 protected:
  // A fresh folder inside the target for one run, so runs do not see each other's files.
  std::string fresh_round(int round) {
    std::string path = at("round" + std::to_string(round));
    if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + path);
    return path;
  }

  harness::RunResult drivewarden(const std::string& word, const std::string& folder,
                                 const Words& names) {
    Identity id = identity_of(folder);
    Words words{word, folder, id.dev, id.ino};
    words.insert(words.end(), names.begin(), names.end());
    return run(words);
  }
};

// Every file that was made, by inode with its content, is still there once and unchanged,
// and there is no other; returns where each one is.
std::map<std::string, std::string> expect_all_kept(const std::string& folder,
                                                   const std::map<std::string, std::string>& made) {
  std::multimap<std::string, Found> after = files_under(folder);
  std::map<std::string, std::string> where;
  for (const auto& [ino, found] : after) {
    auto known = made.find(ino);
    if (known == made.end()) {
      ADD_FAILURE() << "unknown file " << found.path;
      continue;
    }
    EXPECT_EQ(after.count(ino), 1u) << found.path;
    EXPECT_EQ(found.content, known->second) << found.path;
    where[ino] = found.path;
  }
  EXPECT_EQ(where.size(), made.size()) << "a file was lost or replaced";
  return where;
}

TEST_F(DrivewardenRace, PublishWhileStageAndFinalNameAreRaced) {
  for (int round = 0; round < kRuns; ++round) {
    SCOPED_TRACE(round);
    std::string folder = fresh_round(round);
    harness::write_file(folder + "/stage", "staged photo");
    harness::write_file(folder + "/decoy", "decoy photo");
    Identity stage = identity_of(folder + "/stage");
    std::string decoy_ino = identity_of(folder + "/decoy").ino;
    std::map<std::string, std::string> made{{stage.ino, "staged photo"},
                                            {decoy_ino, "decoy photo"}};
    harness::RunResult result;
    {
      Swapper swapper(folder + "/stage", folder + "/decoy");
      Claimer claimer(folder + "/photo.jpg", "newcomer");
      result = drivewarden("publish", folder, {"stage", stage.dev, stage.ino, "photo.jpg"});
      std::string newcomer = claimer.stop();
      if (!newcomer.empty()) made[newcomer] = "newcomer";
    }
    std::map<std::string, std::string> where = expect_all_kept(folder, made);
    if (result.status == 0) {
      EXPECT_EQ(result.out, "published\n");
      // The window between the check and the move is accepted: whichever file held the
      // stage name then is the one published, and it took a free name.
      bool stage_published = where[stage.ino] == folder + "/photo.jpg";
      bool decoy_published = where[decoy_ino] == folder + "/photo.jpg";
      EXPECT_TRUE(stage_published || decoy_published);
    } else {
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_NE(result.err, "");
    }
  }
}

TEST_F(DrivewardenRace, RemoveWhilePublicNameAndRecoveryFolderAreRaced) {
  for (int round = 0; round < kRuns; ++round) {
    SCOPED_TRACE(round);
    std::string folder = fresh_round(round);
    harness::write_file(folder + "/photo.jpg", "the photo");
    harness::write_file(folder + "/decoy", "decoy photo");
    ASSERT_EQ(mkdir((folder + "/recovery").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/lookalike").c_str(), 0700), 0);
    Identity photo = identity_of(folder + "/photo.jpg");
    Identity recovery = identity_of(folder + "/recovery");
    std::string lookalike_ino = identity_of(folder + "/lookalike").ino;
    std::map<std::string, std::string> made{{photo.ino, "the photo"},
                                            {identity_of(folder + "/decoy").ino, "decoy photo"}};
    harness::RunResult result;
    {
      Swapper files(folder + "/photo.jpg", folder + "/decoy");
      Swapper folders(folder + "/recovery", folder + "/lookalike");
      Claimer claimer(folder + "/photo.jpg", "newcomer");
      result =
          drivewarden("remove", folder,
                      {"photo.jpg", photo.dev, photo.ino, "recovery", recovery.dev, recovery.ino});
      std::string newcomer = claimer.stop();
      if (!newcomer.empty()) made[newcomer] = "newcomer";
    }
    std::map<std::string, std::string> where = expect_all_kept(folder, made);
    // Whatever name it has now, the look-alike folder never received anything.
    std::string lookalike_path = identity_of(folder + "/recovery").ino == lookalike_ino
                                     ? folder + "/recovery"
                                     : folder + "/lookalike";
    EXPECT_FALSE(harness::exists(lookalike_path + "/entry"));
    std::string pinned =
        lookalike_path == folder + "/recovery" ? folder + "/lookalike" : folder + "/recovery";
    std::string entry = pinned + "/entry";
    if (result.status == 0) {
      EXPECT_EQ(result.out, "isolated\n");
      EXPECT_EQ(where[photo.ino], entry) << "isolated reported for another file";
      continue;
    }
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    if (result.err.rfind("Removal conflict. A file is preserved at recovery/entry;", 0) == 0) {
      // What stays in the entry is the competing file, never the one that was asked for.
      EXPECT_TRUE(harness::exists(entry));
      EXPECT_NE(where[photo.ino], entry);
    } else {
      // Refused before the move, or moved back: the entry is empty again.
      EXPECT_FALSE(harness::exists(entry)) << result.err;
    }
  }
}

}  // namespace
}  // namespace drivewarden_test
