#include "products/download.h"

#include <new>

#include "core/app_info.h"
#include "core/http_status.h"
#include "core/strings.h"
#include "core/text.h"
#include "platform/platform.h"
#include "products/utf8.h"

namespace hub {
namespace {

// Bodies from this size on are worth backing with huge pages.
constexpr std::uint64_t kLargeBody = 8 * 1024 * 1024;

bool kept_in_file_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

std::string filter_file_name(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (kept_in_file_name(c)) out.push_back(c);
  }
  // "." and ".." would name the folder itself or the one above it.
  if (out.find_first_not_of('.') == std::string::npos) out.clear();
  return out;
}

// The digest texts are hexadecimal: ASCII lower-casing is all that Unicode lower-casing
// could change in a text that can equal one.
bool same_digest(std::string_view expected, std::string_view computed) {
  return expected.size() == computed.size() && ascii_lower(expected) == ascii_lower(computed);
}

}  // namespace

std::optional<std::string> choose_download_address(const ProductRelease& release,
                                                   const std::optional<std::string>& download_url) {
  std::string_view address = trim_unicode_whitespace(download_url ? *download_url : release.url);
  if (!address.starts_with("https://")) return std::nullopt;
  for (char c : address) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;
  }
  return std::string(address);
}

std::string installer_file_name(const ProductRelease& release) {
  std::string_view segment = release.url;
  if (auto slash = segment.rfind('/'); slash != std::string_view::npos) {
    segment.remove_prefix(slash + 1);
  }
  segment = segment.substr(0, segment.find('?'));
  std::string name = filter_file_name(segment);
  if (!name.empty()) return name;
  return filter_file_name(
      concat(release.product_id, "-", release.version, ".", release.installer_kind));
}

std::filesystem::path installer_folder() {
  return platform::downloads_dir() / "Halvane" / "Hub";
}

ErrorOr<DownloadedInstaller> download_installer(const ProductRelease& release,
                                                const std::optional<std::string>& download_url,
                                                const InstallerDownloadServices& services) {
  if (release.platform != app::kPlatform) {
    return fail(concat("Release platform '", release.platform, "' does not match this machine '",
                       app::kPlatform, "'"));
  }
  auto address = choose_download_address(release, download_url);
  if (!address) return fail("Installer downloads require a valid HTTPS URL");

  std::string body;
  auto digest = services.sha256();
  FetchRequest request{.url = *address};
  request.on_head = [&body](const FetchHead& head) {
    if (head.status >= 400 && head.status <= 599) return false;
    if (head.content_length) {
      try {
        body.reserve(static_cast<std::size_t>(*head.content_length));
        if (*head.content_length >= kLargeBody)
          platform::prefer_huge_pages(body.data(), body.capacity());
      } catch (const std::exception&) {
        // Too large to set aside at once; the body may still fit as it grows, or fail then.
      }
    }
    return true;
  };
  request.on_chunk = [&body, &digest](std::string_view chunk) {
    try {
      body.append(chunk);
    } catch (const std::bad_alloc&) {
      return false;
    }
    digest->update(chunk);
    return true;
  };
  auto head = TRY(services.fetcher->fetch(request));
  if (auto status_error = http_status_error(head.status, head.final_url); !status_error.empty()) {
    return fail(status_error);
  }

  std::string computed = digest->finish_hex();
  if (!same_digest(release.sha256, computed)) {
    return fail(concat("Checksum mismatch for ", release.product_id, " ", release.version,
                       ". Expected ", release.sha256, ", got ", computed));
  }

  auto folder = installer_folder();
  if (int error = platform::make_directories(folder); error != 0) {
    return std::unexpected(Error::from_os(error));
  }
  auto path = folder / path_from_utf8(installer_file_name(release));
  if (int error = platform::replace_file(path, body); error != 0) {
    return std::unexpected(Error::from_os(error));
  }
  return DownloadedInstaller{
      .path = path_to_utf8(path), .sha256 = std::move(computed), .size_bytes = body.size()};
}

}  // namespace hub
