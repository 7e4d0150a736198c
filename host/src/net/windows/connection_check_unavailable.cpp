#include "net/system_connection_check.h"

namespace hub {

// WinHTTP cannot yet tell the check's steps apart here; the command says so instead of
// answering with steps it did not take.
ErrorOr<std::shared_ptr<const diagnose::ConnectionChecker>> make_system_connection_checker() {
  return fail("The connection check is not available on this build yet.");
}

}  // namespace hub
