/*
 * Builds the photo libraries that the benchmarks search, preview and match against. Each builder
 * fills NewAsset records that point at source files, either given by the caller or just written to
 * scratch, then hands them to a LibraryEditor on the target folder and sets the library's access
 * to authorized. Where the caller needs something to ask for, the builder also returns the
 * identifiers, or JSON items with each file's name and SHA-256. Random contents come from a fixed
 * seed, so a repeated build gets the same bytes.
 */
#include "bench_libraries.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "photolib/library.h"
#include "platform/photos/authorization.h"

using photos::LibraryEditor;
using photos::NewAsset;
using photos::ResourceType;

namespace {

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The generator comes by reference so that its state moves on between calls; from a copy, every
// file would get the same bytes and so the same digest. Only whole 8-byte words are filled: for
// size 20 they go to offsets 0 and 8, and the last 4 bytes stay zero.
std::string randomBytes(std::mt19937_64& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t word = random();
    std::memcpy(&bytes[i], &word, 8);
  }
  return bytes;
}

std::string numbered(const char* pattern, int n) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, n);
  return name;
}

}  // namespace

void buildSearchLibrary(const std::string& folder, const std::string& scratch, int count) {
  std::string photo = scratch + "/search-photo.jpg", video = scratch + "/search-video.mov";
  writeBytes(photo, std::string(512, 'p'));
  writeBytes(video, std::string(512, 'v'));
  LibraryEditor editor(folder);
  const double start = 1420070400;  // 2015-01-01
  const double step = 10 * 365.25 * 86400 / count;
  // std::min cuts the last batch short, so 12000 assets go in as 5000, 5000 and 2000.
  for (int first = 0; first < count; first += 5000) {
    std::vector<NewAsset> batch;
    for (int i = first; i < std::min(count, first + 5000); ++i) {
      NewAsset asset;
      asset.mediaSubtypes = photos::liveSubtypeBit;
      asset.pixelWidth = 4032;
      asset.pixelHeight = 3024;
      asset.favorite = i % 7 == 0;
      asset.creationDate = start + i * step;
      asset.resources = {{ResourceType::photo, photo, numbered("IMG_%06d.JPG", i)},
                         {ResourceType::pairedVideo, video, numbered("IMG_%06d.MOV", i)}};
      batch.push_back(asset);
    }
    editor.addAssets(batch);
  }
  editor.setAuthorizationStatus(photos::AuthorizationStatus::authorized);
}

std::vector<std::string> buildPhotoLibrary(const std::string& folder,
                                           const std::vector<std::string>& files) {
  LibraryEditor editor(folder);
  std::vector<NewAsset> assets;
  for (const std::string& file : files) {
    NewAsset asset;
    asset.creationDate = 1700000000.0 + assets.size();
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text becomes the
    // name.
    asset.resources = {{ResourceType::photo, file, file.substr(file.rfind('/') + 1)}};
    assets.push_back(asset);
  }
  editor.setAuthorizationStatus(photos::AuthorizationStatus::authorized);
  return editor.addAssets(assets);
}

MatchLibrary buildMatchLibrary(const std::string& folder, const std::string& scratch, int total,
                               int matching, std::size_t fileSize) {
  std::mt19937_64 random(42);
  MatchLibrary library;
  library.items = nlohmann::json::array();
  std::vector<NewAsset> assets;
  for (int i = 0; i < total; ++i) {
    // With 500 of 2000 matching, assets 0 to 499 are named IMG_ and listed as items; 500 to 1999
    // are named OTHER_ and get no item.
    bool match = i < matching;
    std::string name = numbered(match ? "IMG_%05d.JPG" : "OTHER_%05d.JPG", i);
    std::string path = scratch + "/" + name;
    std::string bytes = randomBytes(random, fileSize);
    writeBytes(path, bytes);
    NewAsset asset;
    asset.creationDate = 1600000000.0 + i;
    asset.resources = {{ResourceType::photo, path, name}};
    assets.push_back(asset);
    if (match) {
      library.files.push_back(path);
      library.items.push_back(
          {{"id", i}, {"files", {{{"name", name}, {"sha256", sha256File(path)}}}}});
    }
  }
  LibraryEditor editor(folder);
  editor.addAssets(assets);
  editor.setAuthorizationStatus(photos::AuthorizationStatus::authorized);
  return library;
}

nlohmann::json buildVideoLibrary(const std::string& folder, const std::string& video,
                                 const std::string& sha256) {
  LibraryEditor editor(folder);
  NewAsset asset;
  asset.mediaType = photos::MediaType::video;
  asset.resources = {{ResourceType::video, video, "long.mov"}};
  editor.addAsset(asset);
  editor.setAuthorizationStatus(photos::AuthorizationStatus::authorized);
  return nlohmann::json::array(
      {{{"id", 1}, {"files", {{{"name", "long.mov"}, {"sha256", sha256}}}}}});
}

std::string sha256File(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 20);
  // A short last block makes read() fail but leaves gcount() above zero, so it is still hashed. A
  // 2.5 MiB file takes two full reads, one of 512 KiB, and a fourth that gets nothing and ends the
  // loop.
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0)
    EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(in.gcount()));
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx, digest, &size);
  EVP_MD_CTX_free(ctx);
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < size; ++i) {
    // The high half goes first: byte 0xa7 gives 'a', then '7'.
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}
