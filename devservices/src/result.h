#pragma once

#include <expected>
#include <string>
#include <utility>

namespace devservices {

// Failures travel as values; the message is what a person reads in the log or the answer.
struct Error {
  std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace devservices
