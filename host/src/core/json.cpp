/*
 * Measures bracket depth on the raw text, ignoring brackets inside strings, and lets the parser
 * see only what stays within the limit.
 */
#include "core/json.h"

namespace hub {

bool nested_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The limit itself is allowed: at 64, the 64th open bracket passes and the 65th ends the
      // scan.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      // Unbalanced text is the parser's to refuse.
      if (depth > 0) --depth;
    }
  }
  return false;
}

Json parse_outside_json(std::string_view text) {
  if (nested_deeper_than(text, kJsonDepthLimit)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

}  // namespace hub
