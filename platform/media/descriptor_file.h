// A file the component holds by descriptor: FFmpeg I/O contexts that read and write it
// through that descriptor alone, the check that its name still holds it, and its removal,
// which touches only that very file. A name checked and then used may meanwhile name
// another file, so nothing here acts on a name after a check.
#pragma once

#include <memory>
#include <string>

#include "reelsmith/media.h"

struct AVIOContext;

namespace media {

namespace handles {
struct DescriptorIoFree {
  void operator()(AVIOContext* io) const;
};
}  // namespace handles
using DescriptorIoRef = std::unique_ptr<AVIOContext, handles::DescriptorIoFree>;

// An I/O context over `fd` (which stays open and the caller's) with a position of its own,
// reading with pread and, when `writable`, writing with pwrite. Null when memory runs out.
DescriptorIoRef descriptorIo(int fd, bool writable);
// The descriptor an I/O context of descriptorIo works on.
int descriptorOf(AVIOContext* io);

// True when `path` still names the file open as `fd`, which is still linked.
bool namesFile(const std::string& path, int fd);

// Removes `name` in `folder` when it is the regular file `identity`: the name is moved out
// of reach first (to a fresh name of the component's own in the same folder), only what
// arrived there and is that file is unlinked, and anything else goes back under its name
// without replacing what took the name meanwhile. Returns the name another file had to be
// left under in that case, else "".
std::string removeFileByIdentity(int folder, const std::string& name, FileIdentity identity);

// The sentence that tells the user where another file was left.
std::string leftAsideMessage(const std::string& name, const std::string& leftAs);

}  // namespace media
