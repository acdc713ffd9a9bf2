// The result list of the last search (`currentAssets`): the library's fetch result itself,
// so a large library's list holds what the library keeps per asset, and a handle is made
// only for an asset that a page or a preview asks for.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "galleryscout/photo_library.h"

namespace galleryscout {

class ResultList {
 public:
  ResultList() = default;
  explicit ResultList(photos::FetchResultRef result) : result_(std::move(result)) {}

  std::size_t size() const { return result_ ? result_->count() : 0; }
  bool empty() const { return size() == 0; }
  void clear() { result_.reset(); }
  // The asset at a position below size().
  photos::AssetRef operator[](std::size_t position) const { return result_->objectAt(position); }
  // The first asset with the identifier, or null.
  photos::AssetRef find(const std::string& localIdentifier) const {
    if (!result_) return nullptr;
    auto position = result_->indexOf(localIdentifier);
    return position ? result_->objectAt(*position) : nullptr;
  }

 private:
  photos::FetchResultRef result_;
};

}  // namespace galleryscout
