#include "platform/linux/prefix_setting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <random>

#include "core/strings.h"
#include "platform/linux/os_error.h"
#include "platform/platform.h"

namespace hub::platform::linux_impl {
namespace {

namespace fs = std::filesystem;

std::filesystem::path config_home() {
  auto value = env("XDG_CONFIG_HOME");
  if (value && !value->empty() && value->front() == '/') return *value;
  auto home = env("HOME");
  return fs::path(home && !home->empty() ? *home : "/") / ".config";
}

// Closes the descriptor on every way out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::filesystem::path prefix_setting_file() {
  return config_home() / "halvane-hub" / "wine-prefix.json";
}

PrefixSetting read_prefix_setting(const std::filesystem::path& file) {
  // A link could point the Hub at a file someone else controls; the Hub never writes one.
  Descriptor opened{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (opened.fd < 0) {
    if (errno == ENOENT) return NoSetting{};
    if (errno == ELOOP) return BadSetting{"the settings file is a link"};
    return BadSetting{concat("the settings file cannot be read: ", os_error(errno).message())};
  }
  struct stat status {};
  if (::fstat(opened.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    return BadSetting{"the settings file is not a plain file"};
  }
  std::string text(kPrefixSettingLimit + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t read = ::read(opened.fd, text.data() + got, text.size() - got);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) {
      return BadSetting{concat("the settings file cannot be read: ", os_error(errno).message())};
    }
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  if (got > kPrefixSettingLimit) return BadSetting{"the settings file is larger than 16 KiB"};
  text.resize(got);

  // The parser keeps its own stack, so nesting within the size cap cannot exhaust ours.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return BadSetting{"the settings file is not a JSON object"};
  }
  auto member = parsed.find("winePrefix");
  if (member == parsed.end() || !member->is_string()) {
    return BadSetting{"the settings file names no folder under \"winePrefix\""};
  }
  const auto& value = member->get_ref<const std::string&>();
  // The parser has checked the UTF-8; a file name cannot hold a zero byte.
  if (value.find('\0') != std::string::npos) {
    return BadSetting{"the folder in the settings file is not a valid name"};
  }
  fs::path folder = value;
  if (!folder.is_absolute()) return BadSetting{"the folder in the settings file is not absolute"};
  return folder.lexically_normal();
}

ErrorOr<void> write_prefix_setting(const std::filesystem::path& file,
                                   const std::filesystem::path& prefix) {
  const fs::path folder = file.parent_path();
  if (int error = make_directories(folder); error != 0) {
    return std::unexpected(os_error(error));
  }
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return std::unexpected(os_error(errno));
  if (!S_ISDIR(status.st_mode)) {
    return fail(concat("The Hub's settings folder ", folder.string(),
                       " is a link; the Wine prefix was not saved"));
  }
  // Linux names are bytes; one that is not UTF-8 cannot be written as JSON text.
  std::string text;
  try {
    text = nlohmann::json{{"winePrefix", prefix.string()}}.dump() + "\n";
  } catch (const nlohmann::json::exception&) {
    return fail("The Wine prefix's path is not UTF-8 text and cannot be saved");
  }
  if (text.size() > kPrefixSettingLimit) return fail("The Wine prefix's path is too long to save");

  std::random_device random;
  fs::path temporary = folder / concat(".wine-prefix-", random(), ".tmp");
  // O_EXCL: a name someone put there meanwhile, a link included, is never written through.
  FileHandle handle{};
  if (int error = create_new_file(temporary, handle); error != 0) {
    return std::unexpected(os_error(error));
  }
  int error = write_file(handle, text);
  if (error == 0 && ::fsync(static_cast<int>(handle)) != 0) error = errno;
  int closed = close_file(handle);
  if (error == 0) error = closed;
  if (error == 0) error = rename_replacing(temporary, file);
  if (error != 0) {
    remove_file(temporary);
    return std::unexpected(os_error(error));
  }
  return {};
}

ErrorOr<void> clear_prefix_setting(const std::filesystem::path& file) {
  // unlink never follows the last part: a link put there goes, not what it points to.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace hub::platform::linux_impl
