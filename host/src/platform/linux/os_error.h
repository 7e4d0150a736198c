#pragma once

#include "core/error.h"
#include "core/strings.h"
#include "platform/platform.h"

namespace hub::platform::linux_impl {

// Error::from_os's text, made here: the platform layer sits below the library that defines it.
inline Error os_error(int code) {
  return Error(concat(os_error_message(code), " (os error ", code, ")"));
}

}  // namespace hub::platform::linux_impl
