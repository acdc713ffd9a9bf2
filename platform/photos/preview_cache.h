// Preview derivatives: per photo, the very picture the service's preview request gives
// (previewRequestOptions in photo_library.h: upright, sRGB, alpha laid on black as a
// preview shows it), kept as a JPEG of high quality without chroma subsampling in the
// library's derivatives/ folder, named by the photo resource's stored name. So a page of
// previews costs small reads instead of full decodes.
//
// Each derivative carries the key of what it was made from (stored name, the asset's
// modification date, the resource file's device, inode, size, modification time and change
// time) in a comment segment; one whose key differs from the photo's current one is stale
// and is never used. The change time is there because a modification time can be put back
// (touch -r, rsync -t) after a rewrite in place; nothing puts a change time back.
// Derivatives are written whole and synced before they get their name (linked through
// their descriptor, replacing nothing), so a crash never leaves a partial one under the
// real name; a read-only library is never written. The caller opens the photo resource
// first, so a photo that is no longer local or readable never gets its derivative served.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "galleryscout/photo_library.h"

namespace photos {

constexpr int previewDerivativeSide = previewSide;

// What a derivative was made from, as text.
struct PreviewKey {
  std::string storedName;
  std::string text;
};

// The key of the photo resource open at photoFd; none when the descriptor cannot be read.
std::optional<PreviewKey> previewKey(const std::string& storedName,
                                     std::optional<Seconds> modificationDate, int photoFd);

class PreviewCache {
 public:
  explicit PreviewCache(std::string folder) : folder_(std::move(folder)) {}

  const std::string& folder() const { return folder_; }

  // True when a request with these options asks for the picture a derivative holds.
  static bool serves(const ImageRequestOptions& options);

  // The current derivative's pixels, or null when it is missing, stale or unreadable.
  std::shared_ptr<const Image> load(const PreviewKey& key) const;
  // Whether the current derivative is in place, without decoding it.
  bool holds(const PreviewKey& key) const;
  // Whether derivatives can be written: never in a library on a read-only volume, or in
  // one this user may not change.
  bool writable() const;
  // Writes the derivative of image (a decode made for a request that serves); false when
  // the library cannot be written (read-only) or the write failed, leaving no partial file.
  bool store(const PreviewKey& key, const Image& image) const;

 private:
  std::string folder_;
};

// The picture a derivative holds, decoded from the photo open at photoFd; null when it
// cannot be decoded or cancelled was set meanwhile.
std::shared_ptr<const Image> decodeForPreview(int photoFd,
                                              const std::atomic<bool>* cancelled = nullptr);

// Removes the derivative of the photo resource stored as storedName, if it has one.
void removePreview(const std::string& folder, const std::string& storedName);

// Makes, or makes again, the derivative of the photo resource stored as storedName in the
// library at folder, for an asset whose modification date is modificationDate. For
// import workers; true when a current derivative is in place afterwards.
bool makePreview(const std::string& folder, const std::string& storedName,
                 std::optional<Seconds> modificationDate);

}  // namespace photos
