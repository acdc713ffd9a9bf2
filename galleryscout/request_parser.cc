#include "galleryscout/request_parser.h"

#include "galleryscout/request_keys.h"

#include <cstdint>
#include <string>
#include <vector>

namespace galleryscout {

namespace {

// Where a value sits in a request, by the keys that lead to it.
struct Place {
  enum Kind { object, list, scalar, dropped } kind = dropped;
  const ObjectShape* shape = nullptr;  // of the object, or of a list's elements
};

bool isList(Place place) { return place.kind == Place::list; }
bool isObject(Place place) { return place.kind == Place::object; }

Place elementOf(Place list) { return {Place::object, list.shape}; }

Place memberOf(Place object, std::string_view key) {
  if (object.kind != Place::object) return {};
  for (const char* scalar : object.shape->scalars) {
    if (key == scalar) return {Place::scalar, nullptr};
  }
  for (const ListKey& list : object.shape->lists) {
    if (key == list.key) return {Place::list, list.element};
  }
  return {};
}

// Builds the request from the parser's events, as nlohmann's own DOM builder would, but
// keeps containers only where a command reads them.
class RequestBuilder {
 public:
  Json root;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(std::int64_t value) { return put(Json(value)); }
  bool number_unsigned(std::uint64_t value) { return put(Json(value)); }
  bool number_float(double value, const std::string&) { return put(Json(value)); }
  bool string(std::string& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return true; }

  bool start_object(std::size_t) { return open(Json::object(), true); }
  bool start_array(std::size_t) { return open(Json::array(), false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    if (skipped_ == 0) {
      key_ = std::move(name);
      next_ = memberOf(frames_.back().place, key_);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  struct Frame {
    Json* container;
    Place place;
  };

  // The place of the value that comes next; the root when nothing is open.
  Place nextPlace() const {
    if (frames_.empty()) return {Place::object, &requestShape};
    const Frame& parent = frames_.back();
    return parent.container->is_array() ? elementOf(parent.place) : next_;
  }

  Json* insert(Json value) {
    if (frames_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& parent = *frames_.back().container;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  bool put(Json value) {
    if (skipped_ > 0) return true;
    const Place place = nextPlace();
    if (frames_.empty()) return false;  // a bare scalar is not a request
    if (place.kind != Place::dropped) insert(std::move(value));
    return true;
  }

  bool open(Json container, bool object) {
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    const Place place = nextPlace();
    if (frames_.empty() && !object) return false;  // an array is not a request
    if (object ? isObject(place) : isList(place)) {
      frames_.push_back({insert(std::move(container)), place});
      return true;
    }
    // No command reads a container here: it counts as absent, and its content is skipped.
    if (place.kind != Place::dropped) insert(Json(nullptr));
    skipped_ = 1;
    return true;
  }

  bool close() {
    if (skipped_ > 0) {
      --skipped_;
    } else {
      frames_.pop_back();
    }
    return true;
  }

  std::vector<Frame> frames_;
  std::size_t skipped_ = 0;
  std::string key_;
  Place next_;
};

}  // namespace

Json parseRequest(std::string_view text) {
  RequestBuilder builder;
  if (!Json::sax_parse(text, &builder) || !builder.root.is_object())
    return Json(Json::value_t::discarded);
  return std::move(builder.root);
}

}  // namespace galleryscout
