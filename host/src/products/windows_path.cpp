/*
 * Splits and joins Windows paths as plain text, without asking the file system, so results do not
 * depend on the host. A path is read as a head, the optional drive and root separator, followed by
 * names. The functions that look for the last name trim the tail first and never cut into the
 * head. A ".." is not resolved.
 */
#include "products/windows_path.h"

namespace hub::windows_path {
namespace {

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::size_t prefix_length(std::string_view path) {
  return path.size() >= 2 && is_letter(path[0]) && path[1] == ':' ? 2 : 0;
}

// Drive prefix plus root separator, if any.
std::size_t head_length(std::string_view path) {
  // "C:\a" has a head of 3, "C:a" of 2, "\a" of 1 and "a" of 0.
  std::size_t head = prefix_length(path);
  if (head < path.size() && is_separator(path[head])) ++head;
  return head;
}

// `path` without trailing separators and trailing "." components, never shorter than its head.
std::string_view trim_tail(std::string_view path) {
  std::size_t head = head_length(path);
  for (;;) {
    while (path.size() > head && is_separator(path.back())) path.remove_suffix(1);
    // A dot counts only when it stands alone: "a\b\." is cut to "a\b", while "a\b." keeps its dot.
    bool dot_component = path.size() > head && path.back() == '.' &&
                         (path.size() - 1 == head || is_separator(path[path.size() - 2]));
    // A leading "." of a relative path is a component of its own and stays.
    if (!dot_component || path.size() - 1 == 0) return path;
    path.remove_suffix(1);
  }
}

}  // namespace

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t prefix = prefix_length(path);
  if (prefix > 0) out.emplace_back(path.substr(0, prefix));
  path.remove_prefix(prefix);
  bool rooted = !path.empty() && is_separator(path.front());
  if (rooted) out.emplace_back("\\");
  bool first = true;
  while (!path.empty()) {
    std::size_t end = 0;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string_view part = path.substr(0, end);
    // Kept only where it opens a path without drive or root: ".\a" gives "." and "a", but "C:.\a"
    // gives "C:" and "a".
    bool leading_dot = first && prefix == 0 && !rooted && part == ".";
    if (!part.empty() && (part != "." || leading_dot)) out.emplace_back(part);
    if (!part.empty()) first = false;
    path.remove_prefix(end == path.size() ? end : end + 1);
  }
  return out;
}

std::string join(std::string_view base, std::string_view name) {
  if (prefix_length(name) > 0) return std::string(name);
  if (!name.empty() && is_separator(name.front())) {
    return std::string(base.substr(0, prefix_length(base))).append(name);
  }
  std::string out(base);
  // "C:" joined with "x" must stay "C:x"; a separator would turn a path relative to the drive's
  // current folder into one from its root.
  bool bare_drive = prefix_length(base) == base.size() && !base.empty();
  if (!out.empty() && !is_separator(out.back()) && !bare_drive) out.push_back('\\');
  out.append(name);
  return out;
}

std::optional<std::string> parent(std::string_view path) {
  std::size_t head = head_length(path);
  std::string_view trimmed = trim_tail(path);
  if (trimmed.size() <= head) return std::nullopt;
  // The first loop drops the last name, the second the separators before it. "C:\a\b" gives
  // "C:\a", and "C:\a" gives "C:\" because the head stays.
  std::size_t end = trimmed.size();
  while (end > head && !is_separator(trimmed[end - 1])) --end;
  while (end > head && is_separator(trimmed[end - 1])) --end;
  return std::string(trimmed.substr(0, end));
}

std::optional<std::string_view> file_name(std::string_view path) {
  std::size_t head = head_length(path);
  std::string_view trimmed = trim_tail(path);
  if (trimmed.size() <= head) return std::nullopt;
  std::size_t start = trimmed.size();
  while (start > head && !is_separator(trimmed[start - 1])) --start;
  std::string_view name = trimmed.substr(start);
  // A path that is just "." comes through trim_tail unchanged, so it is turned away here.
  if (name == ".." || name == ".") return std::nullopt;
  return name;
}

std::optional<std::string_view> extension(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  // "a.tar.gz" gives "gz", and "a." gives an empty extension, which is not the same as none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

}  // namespace hub::windows_path
