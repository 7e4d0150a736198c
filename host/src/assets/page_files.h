#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace hub {

// One file of the built page, Brotli-compressed into the executable.
struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index-3f2a.js", ...
  std::span<const std::uint8_t> compressed;
};

// Generated at build time from the page build's output.
std::span<const EmbeddedFile> embedded_page_files();

// The file that answers a request path: the path itself, then with ".html", then with
// "/index.html", and finally "/index.html", so every route of the page yields the page.
// Nothing for a path whose last part names a file (it has a dot) that the build lacks.
const EmbeddedFile* resolve_page_file(std::span<const EmbeddedFile> files, std::string_view path);

std::string_view content_type_for(std::string_view path);

}  // namespace hub
