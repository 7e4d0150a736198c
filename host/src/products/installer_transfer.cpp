#include "products/installer_transfer.h"

#include "core/strings.h"
#include "products/body_digest.h"
#include "products/progress_meter.h"
#include "products/resume.h"

namespace hub {
namespace {

constexpr int kMaxResumes = 3;

bool is_status_error(int status) {
  return status >= 400 && status <= 599;
}

// One download's bytes so far, and what is known to continue them.
struct Held {
  explicit Held(const Sha256Factory& sha256) : body(sha256) {}
  BodyDigest body;
  std::optional<std::uint64_t> total;
  std::optional<std::string> validator;

  void start_over() {
    body.start_over();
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
  Held held(sha256);
  int resumes = 0;

  for (;;) {
    if (cancelled()) return fail(std::string(kDownloadCancelled));
    const bool resuming = !held.body.empty();
    FetchRequest request{.url = address, .cancel = controls.cancel};
    if (resuming) {
      request.headers = {{"Range", concat("bytes=", held.body.size(), "-")},
                         {"If-Range", *held.validator}};
    }
    bool wrong_range = false;
    std::string answered_by = address;
    request.on_head = [&](const FetchHead& head) {
      answered_by = head.final_url;
      if (is_status_error(head.status)) return false;
      if (resuming && head.status == 206) {
        auto range = parse_content_range(head.header("Content-Range").value_or(""));
        if (!range || range->first != held.body.size()) {
          wrong_range = true;
          return false;
        }
        if (range->total) held.total = range->total;
        return true;
      }
      // A whole body: the first answer, or the server's choice to send it all again.
      held.start_over();
      held.total = head.content_length;
      if (head.status >= 200 && head.status <= 299) held.validator = resume_validator(head);
      // Too large to set aside at once, the body may still fit as it grows, or fail then.
      if (head.content_length) held.body.set_aside(*head.content_length);
      meter.update(0, held.total);
      return true;
    };
    request.on_chunk = [&](std::string_view chunk) {
      if (!held.body.append(chunk)) return false;
      meter.update(held.body.size(), held.total);
      return true;
    };

    auto head = fetcher.fetch(request);
    if (cancelled()) return fail(std::string(kDownloadCancelled));
    if (wrong_range)
      return fail(concat("request or response body error for url (", answered_by, ")"));
    if (!head) {
      if (held.body.empty() || !held.validator || resumes == kMaxResumes) {
        return std::unexpected(head.error());
      }
      ++resumes;
      continue;
    }
    // The validator no longer names these bytes: begin again without a range.
    if (resuming && (head->status == 412 || head->status == 416)) {
      held.start_over();
      continue;
    }
    if (is_status_error(head->status)) return InstallerBody{.head = std::move(*head)};
    meter.finish(held.body.size(), held.total);
    auto digest = held.body.finish_hex();
    return InstallerBody{
        .head = std::move(*head), .bytes = held.body.take_bytes(), .sha256 = std::move(digest)};
  }
}

}  // namespace hub
