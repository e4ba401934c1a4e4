// Failures are values. Every fallible operation returns Result<T>; nothing is thrown across a
// thread or module boundary.
#pragma once
#include <string>

#include "base/expected.h"

namespace kv {

enum class ErrorKind {
  invalid_data,  // any protocol violation, bad length, failed decryption or handshake
  timed_out,     // a deadline passed
  end_of_input,  // the peer closed, or a file/stream ended early
  would_block,   // a read time-out set by the caller, or a non-blocking call with nothing
  interrupted,   // a system call interrupted by a signal
  connection_refused,
  connection_reset,
  connection_aborted,
  not_connected,
  broken_pipe,
  host_unreachable,
  network_unreachable,
  address_in_use,
  not_found,  // a file, variable or object that does not exist
  system,     // any other system error; code holds errno or the Win32/WSA code
};

struct Error {
  ErrorKind kind = ErrorKind::system;
  int code = 0;  // the system's own error code where one exists
  std::string describe() const;
};

template <class T>
using Result = expected<T, Error>;
using Status = expected<void, Error>;

inline unexpected<Error> fail(ErrorKind kind, int code = 0) { return unexpected<Error>(Error{kind, code}); }
inline unexpected<Error> fail(const Error& e) { return unexpected<Error>(e); }

const char* error_kind_name(ErrorKind kind);

// Ends the process with a short reason on standard error. For what the program cannot survive:
// a failing random source, a thread that cannot start, a poisoned lock.
[[noreturn]] void fatal(const char* why);

}  // namespace kv
