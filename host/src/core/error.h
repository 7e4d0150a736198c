#pragma once

#include <expected>
#include <string>
#include <utility>

namespace hub {

// Every failure the Hub reports is one human-readable text; the page shows it as is.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // "<system message> (os error N)", the form the page and the help desk expect.
  static Error from_os(int code);

  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

template <class T>
using ErrorOr = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

}  // namespace hub

// Passes a failure up to the caller, otherwise yields the value.
#define TRY(...)                                                              \
  ({                                                                          \
    auto _try_result = (__VA_ARGS__);                                         \
    if (!_try_result) return std::unexpected(std::move(_try_result).error()); \
    std::move(_try_result).value();                                           \
  })
