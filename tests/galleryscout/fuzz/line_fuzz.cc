// Feeds arbitrary input to the service's line loop against a small in-memory library and
// checks the reply envelope: exactly one compact JSON object per request line (the library
// holds no date a reply could not carry), and failure replies that carry only what they may.
// Each line's request is also checked against the full parse, pruned independently.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_library.h"
#include "galleryscout/request_keys.h"
#include "galleryscout/request_parser.h"
#include "galleryscout/service.h"
#include "galleryscout/unicode_text.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

void require(bool condition) {
  if (!condition) std::abort();
}

// A few assets of every kind the commands treat apart. The seed corpus names their files
// and digests, so that matching and album creation are reached.
fake::FakeLibrary& library() {
  static fake::FakeLibrary* made = [] {
    auto* library = new fake::FakeLibrary;
    auto live = library->addImage("A/L0/001", 1672531200.5, "IMG_0001.HEIC");
    live->addResource(photos::ResourceType::pairedVideo, "IMG_0001.MOV", "video");
    live->deliveries = {{fake::FakeLibrary::solidImage(4, 4), true, 0ms},
                        {fake::FakeLibrary::solidImage(8, 6), false, 0ms}};
    auto favourite = library->addImage("B/L0/001", 1700000000.0, "Caf\xc3\xa9.jpg");
    favourite->setFavorite(true);
    favourite->deliveries = {{nullptr, false, 0ms}};
    auto undated = library->addImage("C/L0/001", std::nullopt, "a.jpg");
    undated->deliveries = {{fake::FakeLibrary::solidImage(2, 2), false, 0ms}};
    library->addImage("D/L0/001", -1.5, "a.jpg")->deliveries = {{nullptr, false, 0ms}};
    auto offline = library->addImage("E/L0/001", 1.0e9, "offline.png");
    offline->fakeResource(0)->read = fake::FakeResource::Read::fail;
    offline->deliveries = {{nullptr, false, 0ms}};
    library->addAsset("F/L0/001", photos::MediaType::video)
        ->addResource(photos::ResourceType::video, "clip.mov", "clip");
    library->addAsset("G/L0/001", photos::MediaType::audio)
        ->addResource(photos::ResourceType::audio, "a.jpg", "bytes of a.jpg");
    return library;
  }();
  return *made;
}

// What the commands read of a full parse: the keys of the declared shapes, with containers
// where none is read turned into null.
using galleryscout::ObjectShape;

Json scalarOf(const Json& value) { return value.is_structured() ? Json(nullptr) : value; }

Json pruned(const Json& object, const ObjectShape& shape);

Json prunedElement(const Json& element, const ObjectShape& shape) {
  return element.is_object() ? pruned(element, shape) : scalarOf(element);
}

Json pruned(const Json& object, const ObjectShape& shape) {
  Json kept = Json::object();
  for (const char* key : shape.scalars) {
    if (object.contains(key)) kept[key] = scalarOf(object[key]);
  }
  for (const auto& [key, element] : shape.lists) {
    if (!object.contains(key)) continue;
    const Json& value = object[key];
    if (!value.is_array()) {
      kept[key] = scalarOf(value);
      continue;
    }
    Json list = Json::array();
    for (const Json& each : value) list.push_back(prunedElement(each, *element));
    kept[key] = std::move(list);
  }
  return kept;
}

void checkRequest(const std::string& line) {
  const std::string text = galleryscout::repairUtf8(line);
  const Json full = Json::parse(text, nullptr, false);
  const Json request = galleryscout::parseRequest(text);
  if (!full.is_object()) {
    require(request.is_discarded());
    return;
  }
  require(request == pruned(full, galleryscout::requestShape));
}

void checkReply(const std::string& line) {
  const Json reply = Json::parse(line, nullptr, false);
  require(reply.is_object());
  require(reply.contains("success") && reply["success"].is_boolean());
  if (reply["success"]) return;
  require(reply.contains("error") && reply["error"].is_string());
  for (const auto& [key, value] : reply.items()) {
    require(key == "success" || key == "error" || (key == "authorization" && value.is_string()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fake::FakeLibrary& shared = library();
  // The first byte picks the access status, including one the platform does not define.
  static const int statuses[] = {0, 1, 2, 3, 4, 7, 3, 3};
  shared.status = static_cast<photos::AuthorizationStatus>(statuses[data[0] % 8]);
  shared.albumCreationFails = (data[0] & 0x80) != 0;

  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::istringstream requests(input);
  std::ostringstream replies;
  {
    galleryscout::Service service(shared, galleryscout::TimeLimits{2s, 2s});
    service.run(requests, replies);
  }
  shared.joinCallbacks();
  shared.albums.clear();

  const std::string output = replies.str();
  require(output.empty() || output.back() == '\n');
  std::size_t lines = 0;
  std::istringstream written(output);
  for (std::string line; std::getline(written, line); ++lines) checkReply(line);
  std::size_t requestLines = 0;
  for (std::size_t at = 0; at < input.size(); ++requestLines) {
    const std::size_t end = input.find('\n', at);
    checkRequest(input.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? input.size() : end + 1;
  }
  require(lines == requestLines);
  return 0;
}
