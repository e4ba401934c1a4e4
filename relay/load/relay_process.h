// The relay under test: started here on a loopback port, or given by address and pid; its memory
// and CPU time read from /proc.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/net.h"

namespace kv::relay::load {

struct ProcStats {
  double cpu_seconds = 0;
  long rss_kib = 0;
  long hwm_kib = 0;
};

std::optional<ProcStats> read_proc(pid_t pid);
void print_proc(const char* label, pid_t pid);

struct Relay {
  pid_t pid = -1;  // -1 when the relay was given by address and no pid
  bool owned = false;
  kv::SocketAddrV4 addr;
};

// Starts `exe` on 127.0.0.1 with a free port and the given limits, plus `extra` flags, on the CPUs
// of `cpus` when it is not empty; exits the driver when it does not come up.
Relay start_relay(const std::string& exe, std::size_t max_conns, std::size_t buffer_kib,
                  const std::vector<std::string>& extra = {}, const std::vector<int>& cpus = {});
// Keeps this process (and what it starts afterwards) on `cpus`; exits the driver on failure.
void run_on_cpus(const std::vector<int>& cpus);
// The CPUs this process may run on (its affinity mask).
std::vector<int> allowed_cpus();
std::string default_relay_exe();

// The kernel's slab (where socket structures live) and the pages TCP buffers hold now.
struct KernelMemory {
  long slab_kib = 0;
  long tcp_mem_kib = 0;
};
std::optional<KernelMemory> read_kernel_memory();
// Raises the soft open-file limit to the hard one; the resulting soft limit.
std::uint64_t raise_files();

}  // namespace kv::relay::load
