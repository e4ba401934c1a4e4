// What the relay's main needs from the operating system beyond sockets.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kv::relay {

// Calls `on_stop` on SIGTERM or SIGINT (POSIX) or on Ctrl-C / console close (Windows). On POSIX it
// runs inside the signal handler, so it must be async-signal-safe (RelayServer::stop is).
void install_stop_handler(void (*on_stop)());

// Raises the soft limit on open descriptors to the hard limit. Returns the limit now in force, or 0
// where the system has no such per-process limit on sockets.
std::uint64_t raise_open_file_limit();

// The cores this process may run on (its CPU affinity mask, as `taskset` or a cgroup's cpuset set
// it), at least 1: a relay started on one core must not run one loop per core of the machine.
std::size_t usable_cores();

}  // namespace kv::relay
