#include "products/installer_transfer.h"

#include "core/shown_address.h"
#include "core/strings.h"
#include "core/text.h"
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
  Assembly assembly = Assembly::Whole;

  void start_over() {
    body.start_over();
    total.reset();
    validator.reset();
    assembly = Assembly::Whole;
  }
};

// What the head of one answer leaves the transfer to do.
enum class Verdict { Take, BodyError, StartOver };

// A 206 continues the held bytes only when it names the same body: the same total (a total
// of "*" cannot be checked) and, when it sends one, the ETag that the If-Range named.
bool same_body(const FetchHead& head, const ContentRange& range, const Held& held) {
  if (!range.total || (held.total && *range.total != *held.total)) return false;
  auto etag = head.header("ETag");
  return !etag || trim_unicode_whitespace(*etag) == held.validator;
}

}  // namespace

ErrorOr<InstallerBody> fetch_installer_body(const std::string& address, const Fetcher& fetcher,
                                            const Sha256Factory& sha256,
                                            const DownloadControls& controls, Resume resume) {
  auto cancelled = [&] { return controls.cancel != nullptr && controls.cancel->cancelled(); };
  ProgressMeter meter(controls.progress);
  Held held(sha256);
  int resumes = 0;
  bool started_over = false;

  for (;;) {
    if (cancelled()) return fail(std::string(kDownloadCancelled));
    const bool resuming = !held.body.empty();
    FetchRequest request{.url = address, .cancel = controls.cancel};
    if (resuming) {
      request.headers = {{"Range", concat("bytes=", held.body.size(), "-")},
                         {"If-Range", *held.validator}};
    }
    Verdict verdict = Verdict::Take;
    std::optional<std::uint64_t> range_end;  // one past the last byte a 206 promised
    std::string answered_by = address;
    request.on_head = [&](const FetchHead& head) {
      answered_by = head.final_url;
      if (is_status_error(head.status)) return false;
      if (head.status == 206) {
        auto range = parse_content_range(head.header("Content-Range").value_or(""));
        if (!resuming || !range || range->first != held.body.size()) {
          verdict = Verdict::BodyError;
          return false;
        }
        if (!same_body(head, *range, held)) {
          verdict = Verdict::StartOver;
          return false;
        }
        held.total = range->total;
        held.assembly = Assembly::Resumed;
        range_end = range->last + 1;
        return true;
      }
      // A whole body: the first answer, or the server's choice to send it all again.
      held.start_over();
      held.total = head.content_length;
      if (resume == Resume::Allowed && head.status >= 200 && head.status <= 299) {
        held.validator = resume_validator(head);
      }
      // Too large to set aside at once, the body may still fit as it grows, or fail then.
      if (head.content_length) held.body.set_aside(*head.content_length);
      meter.update(0, held.total);
      return true;
    };
    request.on_chunk = [&](std::string_view chunk) {
      if (range_end && held.body.size() + chunk.size() > *range_end) {
        verdict = Verdict::BodyError;
        return false;
      }
      if (!held.body.append(chunk)) return false;
      meter.update(held.body.size(), held.total);
      return true;
    };

    auto head = fetcher.fetch(request);
    if (cancelled()) return fail(std::string(kDownloadCancelled));
    auto body_error = [&] {
      return fail(
          concat("request or response body error for url (", shown_address(answered_by), ")"));
    };
    if (verdict == Verdict::BodyError) return body_error();
    if (verdict == Verdict::StartOver) {
      // Once: a host that keeps changing the body under the same address cannot be resumed.
      if (started_over) return body_error();
      started_over = true;
      held.start_over();
      continue;
    }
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
    // A host that caps its ranges: ask for the rest, which counts as one more resume.
    if (range_end && held.total && held.body.size() < *held.total) {
      if (resumes == kMaxResumes) return body_error();
      ++resumes;
      continue;
    }
    meter.finish(held.body.size(), held.total);
    auto digest = held.body.finish_hex();
    return InstallerBody{.head = std::move(*head),
                         .bytes = held.body.take_bytes(),
                         .sha256 = std::move(digest),
                         .assembly = held.assembly};
  }
}

}  // namespace hub
