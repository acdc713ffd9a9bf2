// Request decoding and the validity rules on any bytes, checked against an independent
// reading of the request: what decodes must say what the JSON says, what is valid must be
// within every limit, and every failure must be one clear UTF-8 sentence.
#include <stdint.h>
#include <stdlib.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "reelsmith/request.h"

namespace {

using nlohmann::json;

// Code points of well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF), or
// nothing for any other bytes.
std::optional<size_t> scalarValues(const std::string& text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80       ? 1
                    : lead >> 5 == 6  ? 2
                    : lead >> 4 == 14 ? 3
                    : lead >> 3 == 30 ? 4
                                      : 0;
    if (length == 0 || i + length > text.size()) return std::nullopt;
    uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      value = value << 6 | (next & 0x3F);
    }
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
      return std::nullopt;
    i += length;
  }
  return count;
}

void check(bool condition) {
  if (!condition) abort();
}

void checkSentence(const reelsmith::Status& status) {
  std::string message = status.description();
  check(!message.empty());
  check(message.back() != '\n');
  check(scalarValues(message).has_value());
}

// The fields as the JSON itself holds them, for a request that decoded.
void checkAgreesWithJson(const json& object, const reelsmith::MovieRequest& request) {
  const json& paths = object.at("paths");
  check(paths.size() == request.paths.size());
  for (size_t i = 0; i < paths.size(); ++i) check(paths[i].get<std::string>() == request.paths[i]);
  check(object.at("title").get<std::string>() == request.title);
  check(object.at("output").get<std::string>() == request.output);
  double seconds = object.at("secondsPerPhoto").get<double>();
  check(static_cast<double>(request.secondsPerPhoto) == seconds);
  double reserve = object.at("reserveBytes").get<double>();
  check(reserve >= 0 && static_cast<double>(request.reserveBytes) == reserve);
  if (object.at("reserveBytes").is_number_unsigned())
    check(object.at("reserveBytes").get<uint64_t>() == request.reserveBytes);
  check(object.at("volume").get<double>() == request.volume ||
        (std::isnan(request.volume) && std::isnan(object.at("volume").get<double>())));
  auto soundtrack = object.find("soundtrack");
  bool none = soundtrack == object.end() || soundtrack->is_null();
  check(none == !request.soundtrack.has_value());
  if (!none) check(soundtrack->get<std::string>() == *request.soundtrack);
}

bool expectedValid(const reelsmith::MovieRequest& request) {
  std::optional<size_t> title = scalarValues(request.title);
  check(title.has_value());  // the decoder lets only Unicode text through
  return !request.paths.empty() && request.paths.size() <= 60 && request.secondsPerPhoto >= 2 &&
         request.secondsPerPhoto <= 5 && *title >= 1 && *title <= 120 && request.volume >= 0 &&
         request.volume <= 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  reelsmith::MovieRequest request;
  reelsmith::Status decoded = reelsmith::decodeMovieRequest(text, request);
  if (!decoded.ok()) {
    // Decoding fails with the decoder's own sentence, never with a settings error.
    check(decoded.renderError() == nullptr);
    checkSentence(decoded);
    return 0;
  }
  json object = json::parse(text, nullptr, /*allow_exceptions=*/false);
  check(object.is_object());
  checkAgreesWithJson(object, request);

  reelsmith::Status valid = reelsmith::validateMovieRequest(request);
  check(valid.ok() == expectedValid(request));
  if (!valid.ok()) {
    check(valid.renderError() != nullptr);
    check(valid.description() == "The movie settings are invalid.");
  }
  return 0;
}
