/*
 * Turns a system error code into text that keeps its number.
 */
#include "core/error.h"

#include "core/strings.h"
#include "platform/platform.h"

namespace hub {

Error Error::from_os(int code) {
  return Error(concat(platform::os_error_message(code), " (os error ", code, ")"));
}

}  // namespace hub
