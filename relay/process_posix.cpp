#include <signal.h>
#include <sys/resource.h>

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

}  // namespace kv::relay
