#include "products/installer_transfer.h"

#include <new>

#include "core/strings.h"
#include "platform/platform.h"
#include "products/progress_meter.h"
#include "products/resume.h"

namespace hub {
namespace {

constexpr int kMaxResumes = 3;
// Bodies from this size on are worth backing with huge pages.
constexpr std::uint64_t kLargeBody = 8 * 1024 * 1024;

bool is_status_error(int status) {
  return status >= 400 && status <= 599;
}

void set_aside(std::string& body, std::uint64_t size) {
  try {
    body.reserve(static_cast<std::size_t>(size));
    if (size >= kLargeBody) platform::prefer_huge_pages(body.data(), body.capacity());
  } catch (const std::exception&) {
    // Too large to set aside at once; the body may still fit as it grows, or fail then.
  }
}

// One download's bytes so far, and what is known to continue them.
struct Held {
  std::string bytes;
  std::unique_ptr<Sha256> digest;
  std::optional<std::uint64_t> total;
  std::optional<std::string> validator;

  void start_over(const Sha256Factory& sha256) {
    bytes.clear();
    digest = sha256();
    total.reset();
    validator.reset();
  }
};

}  // namespace

ErrorOr<InstallerBody> fetch_installer_body(const std::string& address, const Fetcher& fetcher,
                                            const Sha256Factory& sha256,
                                            const DownloadControls& controls) {
  auto cancelled = [&] { return controls.cancel != nullptr && controls.cancel->cancelled(); };
  ProgressMeter meter(controls.progress);
  Held held;
  held.start_over(sha256);
  int resumes = 0;

  for (;;) {
    if (cancelled()) return fail(std::string(kDownloadCancelled));
    const bool resuming = !held.bytes.empty();
    FetchRequest request{.url = address, .cancel = controls.cancel};
    if (resuming) {
      request.headers = {{"Range", concat("bytes=", held.bytes.size(), "-")},
                         {"If-Range", *held.validator}};
    }
    bool wrong_range = false;
    std::string answered_by = address;
    request.on_head = [&](const FetchHead& head) {
      answered_by = head.final_url;
      if (is_status_error(head.status)) return false;
      if (resuming && head.status == 206) {
        auto range = parse_content_range(head.header("Content-Range").value_or(""));
        if (!range || range->first != held.bytes.size()) {
          wrong_range = true;
          return false;
        }
        if (range->total) held.total = range->total;
        return true;
      }
      // A whole body: the first answer, or the server's choice to send it all again.
      held.start_over(sha256);
      held.total = head.content_length;
      if (head.status >= 200 && head.status <= 299) held.validator = resume_validator(head);
      if (head.content_length) set_aside(held.bytes, *head.content_length);
      meter.update(0, held.total);
      return true;
    };
    request.on_chunk = [&](std::string_view chunk) {
      try {
        held.bytes.append(chunk);
      } catch (const std::bad_alloc&) {
        return false;
      }
      held.digest->update(chunk);
      meter.update(held.bytes.size(), held.total);
      return true;
    };

    auto head = fetcher.fetch(request);
    if (cancelled()) return fail(std::string(kDownloadCancelled));
    if (wrong_range)
      return fail(concat("request or response body error for url (", answered_by, ")"));
    if (!head) {
      if (held.bytes.empty() || !held.validator || resumes == kMaxResumes) {
        return std::unexpected(head.error());
      }
      ++resumes;
      continue;
    }
    // The validator no longer names these bytes: begin again without a range.
    if (resuming && (head->status == 412 || head->status == 416)) {
      held.start_over(sha256);
      continue;
    }
    if (is_status_error(head->status)) return InstallerBody{.head = std::move(*head)};
    meter.finish(held.bytes.size(), held.total);
    return InstallerBody{.head = std::move(*head),
                         .bytes = std::move(held.bytes),
                         .sha256 = held.digest->finish_hex()};
  }
}

}  // namespace hub
