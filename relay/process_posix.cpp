#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <thread>

#include "process.h"

namespace kv::relay {

namespace {
void (*g_on_stop)() = nullptr;
void on_signal(int) {
  if (g_on_stop) g_on_stop();
}
}  // namespace

void install_stop_handler(void (*on_stop)()) {
  g_on_stop = on_stop;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // Sends use MSG_NOSIGNAL; this only guards against a write to a closed standard output.
  signal(SIGPIPE, SIG_IGN);
}

std::uint64_t raise_open_file_limit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit want = rl;
    want.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &want) == 0) rl = want;
  }
  return rl.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(rl.rlim_cur);
}

std::size_t usable_cores() {
  // Sized for the machine, so that masks past the 1,024 CPUs of a plain cpu_set_t are read too.
  const unsigned known = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned n = std::max(known, 1024u); n <= (1u << 20); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (!set) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(n);
    const int rc = sched_getaffinity(0, bytes, set);
    const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return count > 0 ? static_cast<std::size_t>(count) : 1;
    if (errno != EINVAL) break;  // EINVAL: the kernel's mask is larger than this one
  }
  return known;
}

}  // namespace kv::relay
