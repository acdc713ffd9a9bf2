// The fuzz input as a file, for the decoders that read only through a descriptor.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "platform/support/unique_fd.h"
#include "platform/support/write_all.h"

namespace fuzz {

// A memory file holding `data`, or no descriptor when one cannot be made and filled.
inline support::UniqueFd memoryFileHolding(const char* name, const std::uint8_t* data,
                                           std::size_t size) {
  support::UniqueFd fd(memfd_create(name, MFD_CLOEXEC));
  if (fd && !support::writeAll(fd.get(), reinterpret_cast<const char*>(data), size)) return {};
  return fd;
}

}  // namespace fuzz
