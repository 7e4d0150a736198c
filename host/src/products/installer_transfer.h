#pragma once

#include <memory>
#include <string>

#include "bridge/channel.h"
#include "core/cancel_flag.h"
#include "core/fetcher.h"
#include "core/sha256.h"
#include "products/body_bytes.h"

namespace hub {

inline constexpr std::string_view kDownloadCancelled = "Download cancelled";

// What the caller may attach to one download.
struct DownloadControls {
  Channel* progress = nullptr;         // {"received", "total"} messages
  const CancelFlag* cancel = nullptr;  // ends the download with "Download cancelled"
};

// Whether a broken transfer may go on from the bytes it holds.
enum class Resume { Allowed, Never };
// Whether the body came in one answer or was joined from several.
enum class Assembly { Whole, Resumed };

struct InstallerBody {
  FetchHead head;      // of the answer that ended the transfer
  BodyBytes bytes;     // the whole body, held in memory only
  std::string sha256;  // lower-case hex digest of `bytes`
  Assembly assembly = Assembly::Whole;
};

// Fetches the whole body from `address`. When the connection breaks after bytes have
// arrived and the first answer allowed it, the rest is asked for with Range and If-Range at
// the same address; a 206 that ends short of the body's end is followed by a request for
// the rest. Three such requests at most. A 200 instead starts over; a 206 that names another
// total or ETag starts over once; a 206 that does not continue where the held bytes end, or
// answers a request without Range, is refused with the body-error text. A head of status 400
// to 599 ends the transfer without its body; the caller judges the status.
ErrorOr<InstallerBody> fetch_installer_body(const std::string& address, const Fetcher& fetcher,
                                            const Sha256Factory& sha256,
                                            const DownloadControls& controls,
                                            Resume resume = Resume::Allowed);

}  // namespace hub
