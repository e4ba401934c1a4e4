/*
 * Turns error values into readable text and ends the process when it cannot go on; describe()
 * builds on error_kind_name(), while fatal() works apart from both.
 */
#include "base/error.h"

#include <cstdio>
#include <cstdlib>

namespace kv {

const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid_data:
      return "invalid data";
    case ErrorKind::timed_out:
      return "timed out";
    case ErrorKind::end_of_input:
      return "unexpected end of input";
    case ErrorKind::would_block:
      return "operation would block";
    case ErrorKind::interrupted:
      return "interrupted";
    case ErrorKind::connection_refused:
      return "connection refused";
    case ErrorKind::connection_reset:
      return "connection reset";
    case ErrorKind::connection_aborted:
      return "connection aborted";
    case ErrorKind::not_connected:
      return "not connected";
    case ErrorKind::broken_pipe:
      return "broken pipe";
    case ErrorKind::host_unreachable:
      return "host unreachable";
    case ErrorKind::network_unreachable:
      return "network unreachable";
    case ErrorKind::address_in_use:
      return "address in use";
    case ErrorKind::not_found:
      return "not found";
    case ErrorKind::system:
      return "system error";
  }
  // The switch has no default, so compilers that check enum switches can flag a missing kind; only
  // a value outside the enumerators gets here.
  return "unknown error";
}

std::string Error::describe() const {
  std::string s = error_kind_name(kind);
  // Code 0 means there is no system code: timed_out with 0 gives "timed out", system with 5 gives
  // "system error (code 5)".
  if (code != 0) s += " (code " + std::to_string(code) + ")";
  return s;
}

// abort() runs no destructors or atexit handlers, so nothing is unwound or cleaned up.
void fatal(const char* why) {
  std::fprintf(stderr, "kestrovaline: fatal: %s\n", why);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kv
