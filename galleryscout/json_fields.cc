/*
 * Looks a key up once through field, then checks the JSON type before converting, so a missing key
 * and a mistyped one look the same to the caller and no conversion throws for a wrong type.
 */
#include "galleryscout/json_fields.h"

#include <cmath>

namespace galleryscout {

namespace {

// The pointer leads into the object itself, so it holds only while that object lives and is not
// changed. objectArrayField hands such a pointer on to its caller.
const Json* field(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::int64_t> integerFromDouble(double value) {
  // 2^63 is exactly representable; every double below it and at or above -2^63 converts.
  constexpr double limit = 9223372036854775808.0;
  if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
  // The upper bound is excluded because 2^63 is one more than the largest int64_t, and converting
  // it would be undefined.
  if (value < -limit || value >= limit) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::optional<std::string> stringField(const Json& object, const char* key) {
  const Json* value = field(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> boolField(const Json& object, const char* key) {
  const Json* value = field(object, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::int64_t> integerField(const Json& object, const char* key) {
  const Json* value = field(object, key);
  if (value == nullptr) return std::nullopt;
  // is_number_integer is also true for unsigned values, which need the range check below.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const std::uint64_t unsignedValue = value->get<std::uint64_t>();
    // 9223372036854775807 passes; 9223372036854775808 would turn negative in the cast and counts
    // as absent.
    if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(unsignedValue);
  }
  if (value->is_number_float()) return integerFromDouble(value->get<double>());
  return std::nullopt;
}

std::optional<double> numberField(const Json& object, const char* key) {
  const Json* value = field(object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  // Tested before the signed case, which would also match and misread values above INT64_MAX.
  if (value->is_number_unsigned()) return static_cast<double>(value->get<std::uint64_t>());
  if (value->is_number_integer()) return static_cast<double>(value->get<std::int64_t>());
  return value->get<double>();
}

const Json* objectArrayField(const Json& object, const char* key) {
  const Json* value = field(object, key);
  if (value == nullptr || !value->is_array()) return nullptr;
  for (const Json& element : *value) {
    // One element of another type rejects the whole list; an empty array is accepted.
    if (!element.is_object()) return nullptr;
  }
  return value;
}

Json failureReply(const std::string& message) {
  return Json{{"success", false}, {"error", message}};
}

}  // namespace galleryscout
