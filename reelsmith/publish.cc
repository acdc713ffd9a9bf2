#include "reelsmith/publish.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "reelsmith/owned_fd.h"

namespace reelsmith {
namespace {

constexpr const char* stagedMovieName = "movie.mp4";

// Where each of the seven publish words stands.
enum PublishWord : size_t {
  destinationPathWord,
  stagingNameWord,
  finalNameWord,
  destinationDeviceWord,
  destinationInodeWord,
  stagingDeviceWord,
  stagingInodeWord,
  publishWordCount,
};

// Compared as text so that "+5" or "05" never names device 5. Linux device numbers are
// unsigned 64-bit, printed the same way by the other file tools.
bool hasIdentity(int fd, const std::string& device, const std::string& inode) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  if (std::to_string(static_cast<unsigned long long>(status.st_dev)) != device) return false;
  return std::to_string(static_cast<unsigned long long>(status.st_ino)) == inode;
}

// Whether `movie` is a regular file with content; `status` receives its status. Opened
// with O_PATH, which neither follows a final link nor reads or waits on the file, so that
// the check and the identity compared after the move are of one object, whose inode
// cannot pass to another file while the descriptor is open.
bool isStagedMovie(const OwnedFd& movie, struct stat* status) {
  if (!movie.valid() || ::fstat(movie.get(), status) != 0) return false;
  return (status->st_mode & S_IFMT) == S_IFREG && status->st_size > 0;
}

// The rename goes by name, so another process may have put something else under
// "movie.mp4" between the check and the move. Only the checked movie may stay under the
// final name; anything else goes back exclusively, never replacing and never deleting.
bool keepOnlyTheCheckedMovie(const struct stat& movie, int stagingFd, int destinationFd,
                             const std::string& finalName) {
  struct stat arrived;
  if (::fstatat(destinationFd, finalName.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
  } else if (arrived.st_dev == movie.st_dev && arrived.st_ino == movie.st_ino) {
    return true;
  }
  // Where the movie name is taken again the other file stays; the run fails either way.
  (void)::renameat2(destinationFd, finalName.c_str(), stagingFd, stagedMovieName, RENAME_NOREPLACE);
  return false;
}

}  // namespace

bool isPublishName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

Status publishMovie(const std::vector<std::string>& words, Streams& streams) {
  if (words.size() != publishWordCount) return RenderError::invalidRequest();
  const std::string& destinationPath = words[destinationPathWord];
  const std::string& stagingName = words[stagingNameWord];
  const std::string& finalName = words[finalNameWord];
  if (!isPublishName(stagingName) || !isPublishName(finalName))
    return RenderError::invalidRequest();

  OwnedFd destination(
      ::open(destinationPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!destination.valid() ||
      !hasIdentity(destination.get(), words[destinationDeviceWord], words[destinationInodeWord]))
    return RenderError::destination();
  OwnedFd staging(::openat(destination.get(), stagingName.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staging.valid() ||
      !hasIdentity(staging.get(), words[stagingDeviceWord], words[stagingInodeWord]))
    return RenderError::destination();
  OwnedFd movie(::openat(staging.get(), stagedMovieName, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat movieStatus;
  if (!isStagedMovie(movie, &movieStatus)) return RenderError::destination();

  if (::renameat2(staging.get(), stagedMovieName, destination.get(), finalName.c_str(),
                  RENAME_NOREPLACE) == 0) {
    if (!keepOnlyTheCheckedMovie(movieStatus, staging.get(), destination.get(), finalName))
      return RenderError::destination();
    streams.writeOutput("published\n");
    return {};
  }
  if (errno == EEXIST) {
    streams.writeOutput("occupied\n");
    return {};
  }
  return RenderError::destination();
}

}  // namespace reelsmith
