#pragma once

#include <windows.h>
// winhttp.h needs the types windows.h brings.
#include <winhttp.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace hub {

struct WinHttpCloser {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using WinHttpHandle = std::unique_ptr<void, WinHttpCloser>;

// One header of a response (WINHTTP_QUERY_*), or nothing when it has none.
inline std::optional<std::wstring> query_header(HINTERNET request, DWORD what) {
  DWORD bytes = 0;
  ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(bytes / sizeof(wchar_t));
  return value;
}

inline void set_dword(HINTERNET handle, DWORD option, DWORD value) {
  ::WinHttpSetOption(handle, option, &value, sizeof value);
}

// The request handle now in use, closable from a cancelling thread: closing it is how a
// blocked synchronous WinHTTP call is ended. Once closed, the handle's value may name a new
// handle, so every call takes it afresh from get(), which answers nothing after a cancel.
class LiveRequest {
 public:
  ~LiveRequest() { reset(nullptr); }
  // False when a cancel came first; the new handle is closed then.
  bool reset(HINTERNET handle) {
    std::scoped_lock lock(mutex_);
    if (current_ != nullptr) ::WinHttpCloseHandle(current_);
    current_ = cancelled_ ? nullptr : handle;
    if (cancelled_ && handle != nullptr) ::WinHttpCloseHandle(handle);
    return !cancelled_;
  }
  void cancel() {
    std::scoped_lock lock(mutex_);
    cancelled_ = true;
    if (current_ != nullptr) ::WinHttpCloseHandle(current_);
    current_ = nullptr;
  }
  HINTERNET get() const {
    std::scoped_lock lock(mutex_);
    return current_;
  }

 private:
  mutable std::mutex mutex_;
  HINTERNET current_ = nullptr;
  bool cancelled_ = false;
};

}  // namespace hub
