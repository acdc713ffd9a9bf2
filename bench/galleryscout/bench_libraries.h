// The libraries the benchmark runs galleryscout on, built through the library component.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// count live photos (a photo and its paired video), names IMG_000001.JPG and .MOV,
// dates spread over ten years, every seventh a favourite.
void buildSearchLibrary(const std::string& folder, const std::string& scratch, int count);

// One asset per photo file; returns their identifiers.
std::vector<std::string> buildPhotoLibrary(const std::string& folder,
                                           const std::vector<std::string>& photos);

struct MatchLibrary {
  nlohmann::json items;            // the items as the host sends them
  std::vector<std::string> files;  // the matching items' files
};

// total assets of one resource each (fileSize random bytes); matching of them are items.
MatchLibrary buildMatchLibrary(const std::string& folder, const std::string& scratch, int total,
                               int matching, std::size_t fileSize);

// One video asset holding the file; the item that matches it.
nlohmann::json buildVideoLibrary(const std::string& folder, const std::string& video,
                                 const std::string& sha256);

std::string sha256File(const std::string& path);
