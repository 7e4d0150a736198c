/*
 * Reads and writes whole files, with errors returned as text that names the path, and formats UTC
 * times and cleans up strings from their arguments alone.
 */
#include "files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace devservices {

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string() + ": " + std::strerror(errno));
  // An empty file gives an empty string, not an error.
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

Result<void> write_file(const std::filesystem::path& path, std::string_view data, FileMode mode) {
  // Sits in the same folder as the target, since a rename can replace a file in one step only
  // within a filesystem. If a step before the rename fails, the old file is untouched.
  const auto temporary = path.string() + ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot write " + temporary + ": " + std::strerror(errno));
    // Done before any data is written; the rename keeps the mode.
    if (mode == FileMode::Private) ::chmod(temporary.c_str(), 0600);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Brings out write errors that buffering would hide until after the rename.
    if (!out.flush()) return fail("cannot write " + temporary + ": " + std::strerror(errno));
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) return fail("cannot rename " + temporary + ": " + ec.message());
  return {};
}

namespace {
std::string utc_text(std::chrono::system_clock::time_point at, bool millis) {
  const auto seconds = std::chrono::system_clock::to_time_t(at);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::string out = text;
  if (millis) {
    // strftime knows no milliseconds, so they come from the epoch count: 1234567890007 % 1000 is
    // 7, padded to ".007".
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms));
    out += fraction;
  }
  return out + "Z";
}
}  // namespace

std::string iso_time_ms(std::chrono::system_clock::time_point at) {
  return utc_text(at, true);
}
std::string iso_time(std::chrono::system_clock::time_point at) {
  return utc_text(at, false);
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    // Changes A to Z only, whatever the locale, so the bytes of UTF-8 letters pass through.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // The text is empty or nothing but blanks.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Builds a new string rather than replacing in place, so the & of an entity just written is not
// escaped again. Both kinds of quote are covered, for use inside attributes.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace devservices
