/*
 * Converts between UTF-8 and UTF-16 with the Win32 calls, each time asking for the size first and
 * then filling a string of that size. The two narrowing functions share one helper and differ only
 * in the flag that decides whether unpaired surrogates are replaced or refused.
 */
#include "platform/windows/text.h"

#include <windows.h>

namespace hub::platform::windows_impl {
namespace {

std::optional<std::string> convert(std::wstring_view text, DWORD flags) {
  // The Win32 call rejects a length of 0, so without this line empty text would look like a failed
  // conversion.
  if (text.empty()) return std::string();
  int size = ::WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(),
                        size, nullptr, nullptr);
  return out;
}

}  // namespace

std::wstring widen(std::string_view text) {
  // As in convert, a zero length would be an error to the call.
  if (text.empty()) return {};
  int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view text) {
  return convert(text, 0).value_or(std::string());
}

std::optional<std::string> narrow_exact(std::wstring_view text) {
  return convert(text, WC_ERR_INVALID_CHARS);
}

}  // namespace hub::platform::windows_impl
