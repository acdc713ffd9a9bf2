// The SHA-256 of one library resource, read from local data only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "galleryscout/photo_library.h"

struct evp_md_ctx_st;

namespace galleryscout {

constexpr auto resourceReadTimeout = std::chrono::seconds(60);

// Streaming accumulator shared by the reader and both data callbacks, which may run after
// the reader gave up; every operation holds the lock.
class ResourceHash {
 public:
  ResourceHash();
  ~ResourceHash();
  ResourceHash(const ResourceHash&) = delete;
  ResourceHash& operator=(const ResourceHash&) = delete;

  void append(const std::uint8_t* bytes, std::size_t size);
  // Without an error, stores the lowercase hex digest; with one, leaves it absent.
  void finish(const std::optional<std::string>& error);
  std::optional<std::string> digest();

 private:
  std::mutex lock;
  evp_md_ctx_st* hash;  // null once hashing failed: no digest can be reported
  std::optional<std::string> result;
};

std::string lowercaseHex(const std::uint8_t* bytes, std::size_t size);

// Blocks until the read completes or the time limit passes (then the read is cancelled).
// Absent when the bytes are not local, cannot be read or do not come in time.
std::optional<std::string> resourceDigest(photos::PhotoLibrary& library,
                                          const photos::ResourceRef& resource,
                                          std::chrono::steady_clock::duration timeout);

}  // namespace galleryscout
