#include "reelsmith/publish.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace reelsmith {
namespace {

constexpr const char* stagedMovieName = "movie.mp4";

// Closes a folder descriptor when the publish step that opened it is done.
class Folder {
 public:
  explicit Folder(int fd) : fd_(fd) {}
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int fd() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Compared as text so that "+5" or "05" never names device 5. Linux device numbers are
// unsigned 64-bit, printed the same way by the other file tools.
bool hasIdentity(int fd, const std::string& device, const std::string& inode) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  if (std::to_string(static_cast<unsigned long long>(status.st_dev)) != device) return false;
  return std::to_string(static_cast<unsigned long long>(status.st_ino)) == inode;
}

bool holdsStagedMovie(int stagingFd) {
  struct stat status;
  if (::fstatat(stagingFd, stagedMovieName, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return (status.st_mode & S_IFMT) == S_IFREG && status.st_size > 0;
}

}  // namespace

bool isPublishName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

Status publishMovie(const std::vector<std::string>& words, Streams& streams) {
  if (words.size() != 7) return RenderError::invalidRequest();
  const std::string& destinationPath = words[0];
  const std::string& stagingName = words[1];
  const std::string& finalName = words[2];
  if (!isPublishName(stagingName) || !isPublishName(finalName))
    return RenderError::invalidRequest();

  Folder destination(
      ::open(destinationPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!destination.isOpen() || !hasIdentity(destination.fd(), words[3], words[4]))
    return RenderError::destination();
  Folder staging(::openat(destination.fd(), stagingName.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staging.isOpen() || !hasIdentity(staging.fd(), words[5], words[6]))
    return RenderError::destination();
  if (!holdsStagedMovie(staging.fd())) return RenderError::destination();

  if (::renameat2(staging.fd(), stagedMovieName, destination.fd(), finalName.c_str(),
                  RENAME_NOREPLACE) == 0) {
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
