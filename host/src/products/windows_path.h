#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Windows path text as the installed-product scan and the installer launch read it: "\" and
// "/" both separate components, "C:" is a drive prefix, and components keep their letter case.
namespace hub::windows_path {

bool is_separator(char c);

// The components that decide whether two paths are the same: the drive prefix, a "\" for the
// root, then the names; empty and "." components do not count.
std::vector<std::string> components(std::string_view path);

// `base` followed by `name`; a `name` with a drive replaces `base`, one with a root keeps only
// the drive of `base`. An empty `name` gives `base` with a separator at its end.
std::string join(std::string_view base, std::string_view name);

// The folder that contains `path`; nothing for a bare drive or root, "" for a single name.
std::optional<std::string> parent(std::string_view path);

// The last name of `path`, trailing separators and "." components ignored; nothing when the
// path ends in a drive, a root or "..".
std::optional<std::string_view> file_name(std::string_view path);

// The text after the last "." of the file name; nothing when there is no ".", when the only
// "." is the name's first character, or when there is no file name.
std::optional<std::string_view> extension(std::string_view path);

}  // namespace hub::windows_path
