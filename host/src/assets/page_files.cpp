/*
 * Turns a request path into one of the embedded page files, and a path's ending into a content
 * type. Both lookups are linear scans, over the caller's files or a fixed table, and neither keeps
 * state. The file handed back is still compressed and carries no type, so the type takes a
 * separate call.
 */
#include "assets/page_files.h"

#include <array>
#include <string>
#include <utility>

namespace hub {
namespace {

const EmbeddedFile* find_exact(std::span<const EmbeddedFile> files, std::string_view path) {
  for (const auto& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

}  // namespace

const EmbeddedFile* resolve_page_file(std::span<const EmbeddedFile> files, std::string_view path) {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
    path = path.substr(0, cut);
  if (path.empty() || path == "/") path = "/index.html";
  // For "settings?tab=2" the tries are "/settings", "/settings.html", "/settings/index.html" and,
  // as "settings" has no dot, "/index.html".
  std::string wanted = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  if (const auto* file = find_exact(files, wanted)) return file;
  if (const auto* file = find_exact(files, wanted + ".html")) return file;
  // Without this cut "/docs/" would be looked up as "/docs//index.html".
  std::string folder = wanted.ends_with('/') ? wanted.substr(0, wanted.size() - 1) : wanted;
  if (const auto* file = find_exact(files, folder + "/index.html")) return file;
  // A missing script or style answered with the page would hide the fault behind a type error.
  const auto name = folder.substr(folder.rfind('/') + 1);
  if (name.find('.') != std::string::npos) return nullptr;
  return find_exact(files, "/index.html");
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
  }};
  // The comparison is case-sensitive, so a path ending in ".JS" gets the fallback type.
  for (const auto& [extension, type] : kTypes) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace hub
