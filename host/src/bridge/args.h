#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace hub {

// Reads a command's arguments by key. A missing required key or a value of the wrong JSON
// type ends the call before the command runs, with a text naming key, command and reason.
// Keys the command does not read are ignored.
class Args {
 public:
  Args(const Json& object, std::string_view command) : object_(object), command_(command) {}

  const Json* find(std::string_view key) const;
  Error error(std::string_view key, std::string_view reason) const;

  ErrorOr<std::string> text(std::string_view key) const;
  ErrorOr<std::optional<std::string>> optional_text(std::string_view key) const;
  ErrorOr<std::optional<std::uint64_t>> optional_whole(std::string_view key) const;
  ErrorOr<std::optional<bool>> optional_flag(std::string_view key) const;
  ErrorOr<std::uint64_t> whole(std::string_view key) const;

  // Decodes a record with `decode(json, path) -> ErrorOr<T>`, where a failure's text is the
  // reason; the key is named in front of it.
  template <class T, class Decode>
  ErrorOr<T> record(std::string_view key, Decode decode) const {
    const Json* value = find(key);
    if (value == nullptr) return std::unexpected(error(key, "missing required key"));
    auto decoded = decode(*value, std::string(key));
    if (!decoded) return std::unexpected(error(key, decoded.error().message()));
    return decoded;
  }

 private:
  const Json& object_;
  std::string command_;
};

// Names a JSON type the way the page would ("text", "list", ...).
std::string_view json_type_name(const Json& value);

}  // namespace hub
