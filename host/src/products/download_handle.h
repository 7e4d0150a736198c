#pragma once

#include <memory>

#include "bridge/command_table.h"
#include "core/cancel_flag.h"

namespace hub {

// What the page holds to stop one download. Releasing it (close_handle, or the window going
// away) stops the download too, so nothing outlives the window that asked for it.
struct DownloadHandle : Resource {
  std::shared_ptr<CancelFlag> flag = std::make_shared<CancelFlag>();
  ~DownloadHandle() override { flag->cancel(); }
};

// The download handle under the call's "rid".
ErrorOr<std::shared_ptr<DownloadHandle>> download_handle(CallContext& call);

// The cancel flag of the call's optional "rid", and its progress channel under "onProgress".
struct CallControls {
  std::shared_ptr<CancelFlag> cancel;
  std::unique_ptr<Channel> progress;
};
ErrorOr<CallControls> call_controls(CallContext& call);

}  // namespace hub
