// The component's one internal error convention: a step that can fail returns a Status
// (success, or the error) or an Expected<T> (its result, or the error). The error is
// already the sentence for the user, a media::Error, so where media.h is implemented it is
// handed over as it is. Nothing inside the component throws or reports through pointers;
// thin wrappers of a system call return its errno value, as the call itself reports.
#pragma once

#include <optional>
#include <utility>

#include "reelsmith/media.h"

namespace media {

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  Status(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  const Error& error() const { return *error_; }
  // For the interfaces of media.h that report an optional error.
  std::optional<Error> toOptional() const { return error_; }

 private:
  std::optional<Error> error_;
};

template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : value_(std::move(value)) {}
  Expected(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  T& value() { return *value_; }
  const Error& error() const { return *error_; }
  Status status() const { return ok() ? Status() : Status(*error_); }

 private:
  std::optional<T> value_;
  std::optional<Error> error_;
};

}  // namespace media
