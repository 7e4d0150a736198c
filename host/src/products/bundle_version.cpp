#include "products/bundle_version.h"

#include <fstream>

#include "core/json.h"
#include "core/text.h"
#include "core/utf8.h"

namespace hub {
namespace {

// Follows the document without building it: only the top-level "Version" is kept, so neither a
// deep nor a large document costs more than one pass. The parser itself keeps no call stack
// per level.
class VersionReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(number_integer_t) { return scalar(); }
  bool number_unsigned(number_unsigned_t) { return scalar(); }
  bool number_float(number_float_t, const string_t&) { return scalar(); }
  bool binary(binary_t&) { return scalar(); }
  bool string(string_t& value) {
    // A repeated key takes the last value, as an object built from the text would.
    if (at_version_) version_ = value;
    at_version_ = false;
    return true;
  }
  bool start_object(std::size_t) {
    if (depth_ == 0) root_is_object_ = true;
    scalar();
    ++depth_;
    return true;
  }
  bool key(string_t& key) {
    at_version_ = depth_ == 1 && key == "Version";
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    scalar();
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  std::optional<std::string> version() const {
    if (!root_is_object_ || !version_) return std::nullopt;
    return *version_;
  }

 private:
  // A value under "Version" that is not text means no version.
  bool scalar() {
    if (at_version_) version_.reset();
    at_version_ = false;
    return true;
  }

  std::size_t depth_ = 0;
  bool root_is_object_ = false;
  bool at_version_ = false;
  std::optional<std::string> version_;
};

std::optional<std::string> read_small_text_file(const std::filesystem::path& path) {
  std::error_code error;
  // Only regular files: opening a FIFO for reading would wait for a writer forever.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  auto size = std::filesystem::file_size(path, error);
  if (error || size > kBundleFileLimit) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  // A file that grew since its size was read is read only up to that size; the rest would
  // be past the limit anyway.
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> version_from_module_info(std::string_view json) {
  // A byte order mark is not white space in strict JSON.
  if (json.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  VersionReader reader;
  if (!Json::sax_parse(json, &reader, Json::input_format_t::json, true)) return std::nullopt;
  auto version = reader.version();
  if (!version) return std::nullopt;
  std::string_view trimmed = trim_unicode_whitespace(*version);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> version_from_info_plist(std::string_view plist) {
  constexpr std::string_view kKey = "<key>CFBundleShortVersionString</key>";
  constexpr std::string_view kOpen = "<string>";
  constexpr std::string_view kClose = "</string>";
  auto key = plist.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  auto open = plist.find(kOpen, key);
  if (open == std::string_view::npos) return std::nullopt;
  auto start = open + kOpen.size();
  auto close = plist.find(kClose, start);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(trim_unicode_whitespace(plist.substr(start, close - start)));
}

std::optional<std::string> read_bundle_version(const std::filesystem::path& bundle) {
  auto contents = bundle / "Contents";
  if (auto json = read_small_text_file(contents / "Resources" / "moduleinfo.json")) {
    if (auto version = version_from_module_info(*json)) return version;
  }
  if (auto plist = read_small_text_file(contents / "Info.plist")) {
    return version_from_info_plist(*plist);
  }
  return std::nullopt;
}

}  // namespace hub
