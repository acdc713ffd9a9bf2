// Typed reads of request keys. A key whose value has another JSON type counts as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace galleryscout {

using Json = nlohmann::json;

std::optional<std::string> stringField(const Json& object, const char* key);
std::optional<bool> boolField(const Json& object, const char* key);
// A number with an integral value that fits a signed 64-bit integer: 2023 and 2023.0 are
// integers; 2023.5, true and "2023" are not.
std::optional<std::int64_t> integerField(const Json& object, const char* key);
// Any JSON number, as a double.
std::optional<double> numberField(const Json& object, const char* key);
// An array whose every element is an object.
const Json* objectArrayField(const Json& object, const char* key);

Json failureReply(const std::string& message);

}  // namespace galleryscout
