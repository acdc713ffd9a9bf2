#include "galleryscout/request_parser.h"

#include <cstdint>
#include <string>
#include <vector>

namespace galleryscout {

namespace {

// Where a value sits in a request, by the keys that lead to it.
enum class Place {
  request,    // the top-level object
  scalar,     // a value that commands read as a string, number or boolean
  itemList,   // "items": array of items
  item,       // "id", "files"
  fileList,   // "files": array of files
  file,       // "name", "sha256"
  matchList,  // "matches": array of matches
  match,      // "asset", "modification"
  dropped,    // read by no command
};

bool isList(Place place) {
  return place == Place::itemList || place == Place::fileList || place == Place::matchList;
}

bool isObject(Place place) {
  return place == Place::request || place == Place::item || place == Place::file ||
         place == Place::match;
}

Place elementOf(Place list) {
  if (list == Place::itemList) return Place::item;
  if (list == Place::fileList) return Place::file;
  return Place::match;
}

Place memberOf(Place object, std::string_view key) {
  switch (object) {
    case Place::request:
      if (key == "items") return Place::itemList;
      if (key == "matches") return Place::matchList;
      if (key == "command" || key == "query" || key == "favorite" || key == "year" ||
          key == "offset" || key == "generation" || key == "id" || key == "title") {
        return Place::scalar;
      }
      return Place::dropped;
    case Place::item:
      if (key == "files") return Place::fileList;
      return key == "id" ? Place::scalar : Place::dropped;
    case Place::file:
      return key == "name" || key == "sha256" ? Place::scalar : Place::dropped;
    case Place::match:
      return key == "asset" || key == "modification" ? Place::scalar : Place::dropped;
    default:
      return Place::dropped;
  }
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
    if (frames_.empty()) return Place::request;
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
    if (place == Place::request) return false;  // a bare scalar is not a request
    if (place != Place::dropped) insert(std::move(value));
    return true;
  }

  bool open(Json container, bool object) {
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    const Place place = nextPlace();
    if (place == Place::request && !object) return false;  // an array is not a request
    if (object ? isObject(place) : isList(place)) {
      frames_.push_back({insert(std::move(container)), place});
      return true;
    }
    // No command reads a container here: it counts as absent, and its content is skipped.
    if (place != Place::dropped) insert(Json(nullptr));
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
  Place next_ = Place::dropped;
};

}  // namespace

Json parseRequest(std::string_view text) {
  RequestBuilder builder;
  if (!Json::sax_parse(text, &builder) || !builder.root.is_object())
    return Json(Json::value_t::discarded);
  return std::move(builder.root);
}

}  // namespace galleryscout
