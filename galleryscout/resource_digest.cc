/*
 * Computes a resource's SHA-256 while its bytes stream in, without holding the whole file in
 * memory. resourceDigest starts the read and blocks; the data callback feeds each chunk to a
 * shared ResourceHash, and the completion callback finishes the hash before it signals, so the
 * result is in place when the waiter wakes. A failure at any step shows up as an absent digest.
 */
#include "galleryscout/resource_digest.h"

#include <openssl/evp.h>

#include "galleryscout/semaphore.h"

namespace galleryscout {

ResourceHash::ResourceHash() : hash(EVP_MD_CTX_new()) {
  // A context that cannot be initialised is freed and set to null, the state that append and
  // finish take as failed.
  if (hash != nullptr && EVP_DigestInit_ex(hash, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(hash);
    hash = nullptr;
  }
}

// EVP_MD_CTX_free accepts null, so a failed hash needs no check here.
ResourceHash::~ResourceHash() { EVP_MD_CTX_free(hash); }

void ResourceHash::append(const std::uint8_t* bytes, std::size_t size) {
  std::lock_guard<std::mutex> hold(lock);
  if (hash == nullptr) return;
  if (size > 0 && EVP_DigestUpdate(hash, bytes, size) != 1) {
    // A digest of part of the bytes must never be reported.
    EVP_MD_CTX_free(hash);
    // Null makes later chunks no-ops and keeps finish from storing a result.
    hash = nullptr;
  }
}

void ResourceHash::finish(const std::optional<std::string>& error) {
  std::lock_guard<std::mutex> hold(lock);
  if (error || hash == nullptr) return;
  // Finalising ends a context, so it is done on a copy and the running hash stays intact. If the
  // copy or the finalising fails, result stays absent.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (copy != nullptr && EVP_MD_CTX_copy_ex(copy, hash) == 1 &&
      EVP_DigestFinal_ex(copy, value, &length) == 1) {
    result = lowercaseHex(value, length);
  }
  EVP_MD_CTX_free(copy);
}

std::optional<std::string> ResourceHash::digest() {
  std::lock_guard<std::mutex> hold(lock);
  return result;
}

std::string lowercaseHex(const std::uint8_t* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  constexpr unsigned lowNibble = 0x0f;
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High nibble first: byte 0xa7 gives digits[10] = 'a', then digits[7] = '7'.
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & lowNibble]);
  }
  return text;
}

std::optional<std::string> resourceDigest(photos::PhotoLibrary& library,
                                          const photos::ResourceRef& resource,
                                          std::chrono::steady_clock::duration timeout) {
  auto completed = std::make_shared<Semaphore>();
  auto hash = std::make_shared<ResourceHash>();
  const photos::RequestId requestId = library.requestData(
      resource, [hash](const std::uint8_t* bytes, std::size_t size) { hash->append(bytes, size); },
      [hash, completed](const std::optional<std::string>& error) {
        hash->finish(error);
        completed->signal();
      });
  // The callbacks own hash and completed jointly with this function, so one that arrives after the
  // cancel still finds both alive.
  if (!completed->waitFor(timeout)) {
    library.cancelDataRequest(requestId);
    return std::nullopt;
  }
  return hash->digest();
}

}  // namespace galleryscout
