/*
 * Reads typed values out of a command's JSON arguments. The getters look a key up with one shared
 * search and word their failures with one shared helper, so each message names the key and the
 * command. Optional getters treat a missing key and null alike as absent; required ones refuse
 * both.
 */
#include "bridge/args.h"

#include "core/strings.h"

namespace hub {

// The names carry their article because they are placed directly after "found" in error messages.
std::string_view json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a flag";
    case Json::value_t::string:
      return "text";
    case Json::value_t::array:
      return "a list";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    default:
      return "an unknown value";
  }
}

// Arguments that are not an object act like an empty one. The pointer leads into the arguments and
// must not outlive them.
const Json* Args::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

Error Args::error(std::string_view key, std::string_view reason) const {
  return Error(concat("invalid args `", key, "` for command `", command_, "`: ", reason));
}

ErrorOr<std::string> Args::text(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return std::unexpected(error(key, "missing required key"));
  if (!value->is_string()) {
    return std::unexpected(error(key, concat("expected text, found ", json_type_name(*value))));
  }
  return value->get<std::string>();
}

ErrorOr<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    return std::unexpected(error(key, concat("expected text, found ", json_type_name(*value))));
  }
  return value->get<std::string>();
}

ErrorOr<std::optional<std::uint64_t>> Args::optional_whole(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // Parsed text stores 5 as unsigned, but a value built in code from an int is signed, so signed
  // values from zero up are accepted too. -1 and 5.0 are refused.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::unexpected(
      error(key, concat("expected a whole number, found ", json_type_name(*value))));
}

ErrorOr<std::uint64_t> Args::whole(std::string_view key) const {
  // Asked first, because optional_whole gives the same empty answer for a missing key and for
  // null, and the two get different messages.
  if (find(key) == nullptr) return std::unexpected(error(key, "missing required key"));
  auto value = TRY(optional_whole(key));
  if (!value) return std::unexpected(error(key, "expected a whole number, found null"));
  return *value;
}

ErrorOr<std::optional<bool>> Args::optional_flag(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  // Nothing is converted: 1 and "true" are refused.
  if (!value->is_boolean()) {
    return std::unexpected(error(key, concat("expected a flag, found ", json_type_name(*value))));
  }
  return value->get<bool>();
}

}  // namespace hub
