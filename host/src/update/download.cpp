/*
 * Fetches an offered package into one string while reporting progress, and returns it only after
 * its signature has been verified. The head callback leaves the content length for the first chunk
 * to use, and both callbacks write to locals of the running call.
 */
#include "update/download.h"

#include "core/strings.h"
#include "platform/platform.h"

namespace hub::update {
namespace {

// A Content-Length is only a hint for the buffer; a bogus one must not cost the memory.
constexpr std::uint64_t kLargestReserve = std::uint64_t{1} << 30;
// From this size on the buffer is worth backing with huge pages.
constexpr std::uint64_t kLargeBody = std::uint64_t{8} << 20;

}  // namespace

ErrorOr<std::string> download_update(const UpdateOffer& offer, const DownloadOptions& options,
                                     const std::string& pubkey, const UpdatePorts& ports,
                                     Channel& progress) {
  FetchRequest request{.url = offer.entry.url, .timeout = options.timeout, .proxy = offer.proxy};
  request.headers.emplace_back("Accept", "application/octet-stream");
  request.headers.insert(request.headers.end(), offer.headers.begin(), offer.headers.end());
  // The call's headers follow those kept from the check; equal names are not merged here.
  request.headers.insert(request.headers.end(), options.headers.begin(), options.headers.end());

  std::string bytes;
  std::optional<std::uint64_t> content_length;
  bool started = false;
  request.on_head = [&content_length](const FetchHead& head) {
    content_length = head.content_length;
    return head.status >= 200 && head.status <= 299;
  };
  request.on_chunk = [&](std::string_view chunk) {
    if (chunk.empty()) return true;
    // Started waits for the first bytes, so a refused or empty response does not report it.
    if (!started) {
      started = true;
      // A stated 200 MiB is reserved at once and, being over 8 MiB, gets huge pages; a stated 2
      // GiB reserves nothing, and the string grows with the data.
      if (content_length && *content_length <= kLargestReserve) {
        bytes.reserve(*content_length);
        if (*content_length >= kLargeBody)
          platform::prefer_huge_pages(bytes.data(), bytes.capacity());
      }
      progress.send(
          {{"event", "Started"},
           {"data", {{"contentLength", content_length ? Json(*content_length) : Json(nullptr)}}}});
    }
    bytes.append(chunk);
    progress.send({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
    return true;
  };
  auto head = ports.http->fetch(request);
  if (!head) return std::unexpected(head.error());
  if (head->status < 200 || head->status > 299) {
    return fail(concat("Download request failed with status: ", head->status, " ", head->reason));
  }
  progress.send({{"event", "Finished"}});

  // Finished marks the end of the transfer only; this check can still fail after it.
  TRY(ports.verify(pubkey, offer.entry.signature, bytes));
  return bytes;
}

}  // namespace hub::update
