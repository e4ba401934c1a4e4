/*
 * Puts load on the relay and prints what it measured: one fast pair against a direct connection,
 * many pairs held idle or moving data, and many short meetings. The last two fork client
 * processes, each tied to the parent by a command pipe and a report pipe. A child sends a
 * WorkerReady and a vector, waits for 'G', runs its load, sends a WorkerDone and a second vector,
 * then waits for one more byte before it exits. Both sides must keep to that order, since the
 * pipes carry raw structs without tags. CPU time is sampled before the 'G' and after the last
 * report, while the children still exist.
 */
#include "scenarios.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/net.h"
#include "base/random.h"
#include "clients.h"
#include "common.h"

namespace kv::relay::load {

namespace {

// Sent through the pipe as raw bytes. Parent and child are the same program after a fork, so the
// layouts agree, but the struct must stay free of pointers and owning members.
struct WorkerReady {
  std::uint64_t ready = 0;
  std::uint64_t failed = 0;
};

// The second report, also raw bytes. Its failed count comes from the same Clients object as the
// first report and so includes the earlier pairing failures; for meetings the last two fields are
// sent as 0.
struct WorkerDone {
  std::uint64_t completed = 0;
  std::uint64_t failed = 0;
  std::uint64_t verify_errors = 0;
  std::uint64_t bytes = 0;
};

// The parent's view of one child. It owns both descriptors until end_workers closes them.
struct Worker {
  pid_t pid = -1;
  int cmd = -1;     // parent -> worker
  int report = -1;  // worker -> parent
};

// What one child is to do. The scenario fills in the shared settings, and spawn_workers overwrites
// pairs, base and source_index for each child. With meet set, pairs is the number of meetings.
struct WorkerJob {
  std::size_t pairs = 0;
  u128 base = 0;
  int source_index = 0;
  std::uint64_t bytes = 0;
  bool one_way = false;
  std::uint32_t check_every = 1;
  bool meet = false;  // short meetings after the go, instead of pairs held open
  std::size_t window = 128;
};

// Reports ready at once with an empty vector, so the parent can read both kinds of worker alike.
// The connections are made after the 'G', inside the timed phase, so the latencies travel with the
// second report.
[[noreturn]] void meet_worker(int cmd, int report, const kv::SocketAddrV4& relay, const WorkerJob& job) {
  Clients c(relay, job.source_index);
  WorkerReady r{};
  write_full(report, &r, sizeof r);
  write_vec(report, std::vector<double>{});
  char go = 0;
  if (read_full(cmd, &go, 1) && go == 'G') {
    c.meet(job.pairs, job.base, job.window);
    WorkerDone d{c.meetings(), c.failed_pairs(), 0, 0};
    write_full(report, &d, sizeof d);
    write_vec(report, c.latencies_us());
    // Holds the process until end_workers writes its byte, so the parent can still read its CPU
    // time and affinity.
    read_full(cmd, &go, 1);
  }
  ::_exit(0);
}

// The whole life of a forked child. It pairs up before the first report, so a ready report means
// that its pairs are made. It must not return into the copied parent code, and _exit also leaves
// out the parent's exit handlers and stdio buffers.
[[noreturn]] void worker_main(int cmd, int report, const kv::SocketAddrV4& relay, const WorkerJob& job) {
  if (job.meet) meet_worker(cmd, report, relay, job);
  Clients c(relay, job.source_index);
  c.pair_up(job.pairs, job.base, job.window);
  WorkerReady r{c.ready_pairs(), c.failed_pairs()};
  write_full(report, &r, sizeof r);
  write_vec(report, c.latencies_us());
  char go = 0;
  // In an idle run the parent sends 'X' and no 'G': this block is skipped, and the pairs stay open
  // while the child waits here.
  if (read_full(cmd, &go, 1) && go == 'G') {
    c.move(job.bytes, job.one_way, job.check_every);
    WorkerDone d{c.pair_seconds().size(), c.failed_pairs(), c.verify_errors(), c.bytes_moved()};
    write_full(report, &d, sizeof d);
    write_vec(report, c.pair_seconds());
    read_full(cmd, &go, 1);
  }
  c.close_all();
  ::_exit(0);
}

// Both ends of one connection at full speed, as two separate peers would run them: each end has a
// thread that sends `bytes` of the pattern and one that receives and checks `bytes`. Seconds, or
// a negative number on any failure. Closes both sockets.
double transfer_both_ways(int a, int b, std::uint64_t bytes) {
  // Shared by the four threads: the first failure clears it, and the others stop at their next
  // loop check or when their socket call times out.
  std::atomic<bool> ok{true};
  for (int fd : {a, b}) {
    // The threads rely on calls that block, so O_NONBLOCK has to go; otherwise a full or empty
    // socket buffer would count as a failure.
    int fl = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    // Bounds each blocking call. When it runs out, send or recv returns -1 with EAGAIN, which ends
    // the transfer as failed instead of hanging the join.
    timeval tv{phase_timeout_ms / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Without this the last small segment could wait for an acknowledgement and add to the
    // measured time.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  auto sender = [&](int fd) {
    std::uint64_t sent = 0;
    while (sent < bytes && ok) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(io_chunk, bytes - sent));
      // The byte at stream offset p is g_pattern[p % pattern_len], whatever sizes the sends take.
      // A chunk may start at the last pattern position, so g_pattern has to reach io_chunk bytes
      // past any such start. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE
      // that would end the driver.
      ssize_t w = ::send(fd, g_pattern.data() + sent % pattern_len, n, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      if (w > 0) sent += static_cast<std::uint64_t>(w);
    }
  };
  auto receiver = [&](int fd) {
    std::vector<std::uint8_t> buf(io_chunk);
    std::uint64_t got = 0;
    while (got < bytes && ok) {
      ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
      if (r < 0 && errno == EINTR) continue;
      // The order matters: r is known to be positive before it is cast or used as a length. An
      // early end of stream, a byte more than expected and a wrong byte are all failures.
      if (r <= 0 || got + static_cast<std::uint64_t>(r) > bytes ||
          std::memcmp(buf.data(), g_pattern.data() + got % pattern_len, static_cast<std::size_t>(r)) != 0) {
        ok = false;
        break;
      }
      got += static_cast<std::uint64_t>(r);
    }
  };
  auto t0 = SteadyClock::now();
  { std::jthread t1(sender, a), t2(receiver, a), t3(sender, b), t4(receiver, b); }
  // The jthreads joined at the closing brace above, so the time runs until the slowest of the four
  // is done.
  double secs = seconds_between(t0, SteadyClock::now());
  ::close(a);
  ::close(b);
  return ok ? secs : -1;
}

// One pair, relay or direct: seconds to move `bytes` each way, or a negative number on failure.
double run_single(const kv::SocketAddrV4& relay, std::uint64_t bytes, bool direct) {
  if (direct) {
    auto l = kv::TcpListener::bind(*kv::SocketAddrV4::parse("127.0.0.1:0"));
    if (!l) return -1;
    auto at = l->local_addr();
    // The kernel completes the handshake into the listener's backlog, so connecting before accept
    // works in a single thread.
    auto a = kv::TcpStream::connect(*at, std::chrono::seconds(2));
    if (!a) return -1;
    auto b = l->accept();
    if (!b) return -1;
    // transfer_both_ways closes the descriptors it is given; with duplicates, a and b keep their
    // own.
    return transfer_both_ways(::dup(static_cast<int>(a->native())), ::dup(static_cast<int>(b->native())),
                              bytes);
  }
  Clients c(relay, 0);
  c.pair_up(1, kv::random_u128() >> 1, 1);
  auto [h, j] = c.release_first_pair();
  // No pair was made, so there is nothing to transfer or close.
  if (h < 0) return -1;
  return transfer_both_ways(h, j, bytes);
}

}  // namespace

// Each run measures the direct connection and then the relay, so slow drift in the machine's load
// touches both. A run counts when both succeed, which keeps the two medians over the same runs.
void scenario_single(const Options& o, const Relay& relay) {
  std::printf("[single] one pair, %.0f MiB each way, %d run(s) of each\n", mib(o.single_bytes),
              o.single_repeats);
  std::vector<double> direct, relayed;
  for (int i = 0; i < o.single_repeats; ++i) {
    double d = run_single(relay.addr, o.single_bytes, true);
    double r = run_single(relay.addr, o.single_bytes, false);
    if (d <= 0 || r <= 0) {
      std::printf("  run %d FAILED (direct %s, relay %s)\n", i + 1, d > 0 ? "ok" : "failed",
                  r > 0 ? "ok" : "failed");
      continue;
    }
    // The rate of one direction: 1024 MiB in 0.5 s is 2048 MiB/s, and the summary doubles it for
    // both ways.
    direct.push_back(mib(o.single_bytes) / d);
    relayed.push_back(mib(o.single_bytes) / r);
    std::printf("  run %d: direct %.0f MiB/s each way, relay %.0f MiB/s each way\n", i + 1, direct.back(),
                relayed.back());
  }
  if (!direct.empty()) {
    double dm = percentile(direct, 0.5), rm = percentile(relayed, 0.5);
    std::printf(
        "  median: direct %.0f MiB/s, relay %.0f MiB/s each way (both ways %.0f vs %.0f); relay/direct = "
        "%.2f\n",
        dm, rm, 2 * dm, 2 * rm, rm / dm);
  }
  // Pairing latency on an otherwise quiet relay: pairs made one after another.
  Clients c(relay.addr, 0);
  c.pair_up(o.latency_pairs, kv::random_u128() >> 1, 1);
  const auto& lat = c.latencies_us();
  std::printf("  pairing latency, %zu pairs one at a time: p50 %.0f us, p99 %.0f us (%zu failed)\n",
              o.latency_pairs, percentile(lat, 0.5), percentile(lat, 0.99), c.failed_pairs());
}

namespace {

// Forks `workers` client processes sharing `pairs` rooms from a fresh random base.
std::vector<Worker> spawn_workers(const Relay& relay, std::size_t workers, std::size_t pairs, WorkerJob job) {
  std::vector<Worker> ws(workers);
  // The shift clears the top bit, so adding a worker's offset cannot wrap around.
  u128 base = kv::random_u128() >> 1;
  std::size_t given = 0;
  for (std::size_t w = 0; w < workers; ++w) {
    // The first pairs % workers children take one more: 10 pairs over 4 children are 3, 3, 2, 2,
    // starting at base + 0, 3, 6 and 8. The ranges are adjacent and never overlap, so no two
    // children share a room.
    job.pairs = pairs / workers + (w < pairs % workers ? 1 : 0);
    job.base = base + given;
    job.source_index = static_cast<int>(w);
    int cmd[2], rep[2];
    if (::pipe(cmd) < 0 || ::pipe(rep) < 0) die("pipe");
    // Text still buffered at the fork would be copied into the child and could come out twice.
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
      ::close(cmd[1]);
      ::close(rep[0]);
      // Does not return, so the child never reaches the parent's code below.
      worker_main(cmd[0], rep[1], relay.addr, job);
    }
    ::close(cmd[0]);
    ::close(rep[1]);
    // The parent keeps the write end of the command pipe and the read end of the report pipe.
    ws[w] = Worker{pid, cmd[1], rep[0]};
    given += job.pairs;
  }
  return ws;
}

// The kernel thread that takes over a CPU's softirq work when it piles up ("ksoftirqd/N"), or -1.
pid_t softirq_thread(int cpu) {
  const std::string want = "ksoftirqd/" + std::to_string(cpu);
  for (const auto& e : std::filesystem::directory_iterator(
           "/proc", std::filesystem::directory_options::skip_permission_denied)) {
    const std::string name = e.path().filename().string();
    // Process directories in /proc have numeric names; the other entries are passed over.
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream f(e.path() / "comm");
    std::string comm;
    // The whole name must match, so a search for ksoftirqd/1 does not stop at ksoftirqd/10. A
    // process that ended since the listing fails the read and is skipped.
    if (std::getline(f, comm) && comm == want) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

// CPU seconds so far of the relay, the --also-pid processes, the client workers (alive until
// end_workers) and the softirq threads of `cpus`. The kernel's forwarding over veth or loopback runs
// as softirq work in the context of the process that sends, and a tick there counts to its CPU
// time, so this is the busy time those cores spent on the measurement without whatever else the
// machine ran there (the softirq work of timers that fire while a core idles aside).
double our_cpu_seconds(const Options& o, const Relay& relay, const std::vector<Worker>& ws,
                       const std::vector<pid_t>& softirq_threads) {
  double sum = 0;
  auto add = [&](pid_t pid) {
    // A pid of -1 or a process that has gone adds nothing to the sum.
    if (auto s = read_proc(pid)) sum += s->cpu_seconds;
  };
  add(relay.pid);
  for (pid_t p : o.also_pids) add(p);
  for (const Worker& w : ws) add(w.pid);
  for (pid_t p : softirq_threads) add(p);
  return sum;
}

// Whether `pid` may only run on `cpus` (its affinity mask; its threads are pinned alike here).
bool runs_within(pid_t pid, const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // To sched_getaffinity pid 0 means the caller, so such pids are refused first; otherwise the
  // driver's own mask would be tested.
  if (pid <= 0 || ::sched_getaffinity(pid, sizeof set, &set) != 0) return false;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    // One allowed CPU outside the list is enough to fail: against 2-5 a mask of {2, 3} passes and
    // {2, 6} does not.
    if (CPU_ISSET(c, &set) && std::find(cpus.begin(), cpus.end(), c) == cpus.end()) return false;
  }
  return true;
}

// Per --busy-cpus group, the CPU seconds of ours so far (our_cpu_seconds with that group's softirq
// threads), or a negative number for a group that some of ours may run outside of (then the sum
// says nothing about those cores).
std::vector<double> our_cpu_by_group(const Options& o, const Relay& relay, const std::vector<Worker>& ws) {
  // One entry per group in the order of busy_cpus, since callers use the same index for both; a
  // group that cannot be judged therefore gets -1 instead of being left out.
  std::vector<double> out;
  for (const auto& group : o.busy_cpus) {
    // A relay given without a pid fails this test, so its groups are reported without the work of
    // ours.
    bool within = runs_within(relay.pid, group.second);
    for (pid_t p : o.also_pids) within = within && runs_within(p, group.second);
    for (const Worker& w : ws) within = within && runs_within(w.pid, group.second);
    if (!within) {
      out.push_back(-1);
      continue;
    }
    std::vector<pid_t> threads;
    for (int c : group.second) threads.push_back(softirq_thread(c));
    out.push_back(our_cpu_seconds(o, relay, ws, threads));
  }
  return out;
}

void end_workers(std::vector<Worker>& ws) {
  // All children are told to stop before the first wait, so they shut down side by side. The
  // explicit byte matters because later children inherited copies of earlier command pipes, so
  // closing the parent's end alone need not give end of file at once.
  for (Worker& w : ws) {
    write_full(w.cmd, "X", 1);
    ::close(w.cmd);
  }
  for (Worker& w : ws) {
    ::waitpid(w.pid, nullptr, 0);
    ::close(w.report);
  }
}

// raise_files comes first for two reasons: the limit sets the share per child, and the children
// inherit the raised limit through the fork.
std::size_t worker_count(const Options& o, std::size_t pairs) {
  std::uint64_t files = raise_files();
  // A pair costs a child two descriptors, with 64 set aside. A limit of 1024 gives 480 pairs per
  // child, so 10000 pairs need (10000 + 479) / 480 = 21 children.
  std::size_t per_worker_cap = files > 64 ? (files - 64) / 2 : 1;
  std::size_t workers = o.workers > 0
                            ? static_cast<std::size_t>(o.workers)
                            : std::max<std::size_t>(4, (pairs + per_worker_cap - 1) / per_worker_cap);
  // With no more children than pairs, none is left without work.
  return std::max<std::size_t>(1, std::min(workers, pairs));
}

}  // namespace

// Serves both the idle and the bulk run: bytes == 0 holds the pairs open for `hold` seconds,
// anything else moves that many bytes per pair. Memory is compared before and after pairing, CPU
// time before and after the transfer.
PairFigures scenario_pairs(const Options& o, const Relay& relay, const char* name, std::size_t pairs,
                           std::uint64_t bytes, double hold) {
  PairFigures fig;
  if (pairs == 0) return fig;
  std::size_t workers = worker_count(o, pairs);
  std::printf("[%s] %zu pairs%s%s, %zu client processes%s\n", name, pairs, bytes ? ", " : "",
              bytes ? (std::to_string(bytes) +
                       (o.one_way ? " bytes one way (host to joiner) per pair" : " bytes each way per pair"))
                          .c_str()
                    : "",
              workers,
              bytes && o.check_every > 1
                  ? (", one read in " + std::to_string(o.check_every) + " checked").c_str()
                  : "");
  std::fflush(stdout);
  // Has to be read before the children connect, as the baseline for the growth per pair.
  auto before = read_proc(relay.pid);
  auto kernel_before = read_kernel_memory();
  auto t_connect = SteadyClock::now();
  WorkerJob job;
  job.bytes = bytes;
  job.one_way = o.one_way;
  job.check_every = o.check_every;
  std::vector<Worker> ws = spawn_workers(relay, workers, pairs, job);
  std::uint64_t ready = 0, failed = 0;
  std::vector<double> lat;
  // Going through the children in order changes no sum, and the clock below stops once the slowest
  // has reported.
  for (Worker& w : ws) {
    WorkerReady r;
    std::vector<double> l;
    if (!read_full(w.report, &r, sizeof r) || !read_vec(w.report, l)) {
      std::printf("  a client process failed\n");
      continue;
    }
    ready += r.ready;
    failed += r.failed;
    lat.insert(lat.end(), l.begin(), l.end());
  }
  double connect_s = seconds_between(t_connect, SteadyClock::now());
  // With 1000 pairs, if 740 are ready, 10 failed and a child with 250 stays silent, this gives 10
  // + 250 = 260.
  fig.failed = failed + (pairs - ready - failed);  // a worker that did not report counts as failed
  std::printf(
      "  paired %llu of %zu in %.2f s (%llu failed); pairing latency p50 %.0f us, p99 %.0f us, max %.0f us\n",
      static_cast<unsigned long long>(ready), pairs, connect_s, static_cast<unsigned long long>(failed),
      percentile(lat, 0.5), percentile(lat, 0.99), percentile(lat, 1.0));
  if (before) {
    std::printf("  relay before: VmRSS %.1f MiB, VmHWM %.1f MiB\n", before->rss_kib / 1024.0,
                before->hwm_kib / 1024.0);
  }
  print_proc("with the pairs open", relay.pid);
  auto kernel_after = read_kernel_memory();
  if (auto s = read_proc(relay.pid); s && before && ready > 0) {
    // Memory the relay kept from an earlier scenario is already in the baseline, so the growth may
    // come out smaller than on a fresh relay.
    double user_kib = static_cast<double>(s->rss_kib - before->rss_kib) / static_cast<double>(ready);
    std::printf("  relay memory per pair: %.2f KiB (VmRSS growth / pairs)\n", user_kib);
    if (bytes == 0 && kernel_before && kernel_after) {
      // Four sockets per pair live in this kernel (two of the clients, two of the relay), much
      // alike when idle: the relay's share is half of what the kernel grew by.
      double slab_kib = static_cast<double>(kernel_after->slab_kib - kernel_before->slab_kib);
      // Slab growth of 80000 KiB over 10000 pairs is 80000 / 2 / 10000 = 4 KiB. With 4 KiB of
      // relay memory on top that makes 8 KiB per pair, or 131072 pairs in 1 GiB. The slab figure
      // is for the whole machine, so other activity shows up in it too.
      double kernel_kib = slab_kib / 2 / static_cast<double>(ready);
      double per_pair = user_kib + kernel_kib;
      std::printf(
          "  kernel: slab grew %.1f MiB, TCP socket buffers %ld KiB; the relay's half is %.2f KiB per pair\n"
          "  relay and its sockets: %.2f KiB per idle pair, so about %.0f idle pairs in 1 GiB\n",
          slab_kib / 1024, kernel_after->tcp_mem_kib, kernel_kib, per_pair,
          per_pair > 0 ? 1024.0 * 1024.0 / per_pair : 0.0);
    }
  }

  if (bytes == 0) {
    if (hold > 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(hold));
      // to_string writes six decimals; the first four characters turn 2.000000 into 2.00.
      print_proc(("after holding them " + std::to_string(hold).substr(0, 4) + " s").c_str(), relay.pid);
    }
  } else {
    // The children are paired and waiting for their byte here, so these samples leave out the cost
    // of connecting.
    auto cpu0 = read_proc(relay.pid);
    const std::vector<double> ours0 = our_cpu_by_group(o, relay, ws);
    const CpuTimes cores0 = read_cpu_times();
    auto t0 = SteadyClock::now();
    // Every child gets its 'G' before any report is read, so that they all transfer at the same
    // time.
    for (Worker& w : ws) write_full(w.cmd, "G", 1);
    WorkerDone total;
    std::vector<double> secs;
    for (Worker& w : ws) {
      WorkerDone d;
      std::vector<double> s;
      if (!read_full(w.report, &d, sizeof d) || !read_vec(w.report, s)) continue;
      total.completed += d.completed;
      total.failed += d.failed;
      total.verify_errors += d.verify_errors;
      total.bytes += d.bytes;
      secs.insert(secs.end(), s.begin(), s.end());
    }
    // Taken before the /proc reads below, so that their own duration stays out of the throughput.
    double wall = seconds_between(t0, SteadyClock::now());
    auto cpu1 = read_proc(relay.pid);
    const std::vector<double> ours1 = our_cpu_by_group(o, relay, ws);
    const CpuTimes cores1 = read_cpu_times();
    fig.mib = mib(total.bytes);
    fig.seconds = wall;
    // The workers' count includes the pairs that failed to pair (counted above already).
    fig.failed += total.failed > failed ? total.failed - failed : 0;
    if (cpu0 && cpu1) fig.cpu_seconds = cpu1->cpu_seconds - cpu0->cpu_seconds;
    std::printf(
        "  moved %.1f MiB in %.2f s: total %.0f MiB/s through the relay; %llu pairs completed, %llu failed, "
        "%llu verify errors\n",
        mib(total.bytes), wall, mib(total.bytes) / wall, static_cast<unsigned long long>(total.completed),
        static_cast<unsigned long long>(total.failed), static_cast<unsigned long long>(total.verify_errors));
    if (!secs.empty()) {
      auto rate = [&](double s) { return 2 * mib(bytes) / s; };
      // The percentiles rank times, not rates: the longest time (1.0) is the slowest pair and the
      // shortest (0.0) the fastest.
      std::printf(
          "  per pair (both ways): median %.1f MiB/s, slowest %.1f MiB/s, fastest %.1f MiB/s; "
          "pair time p50 %.3f s, p99 %.3f s\n",
          rate(percentile(secs, 0.5)), rate(percentile(secs, 1.0)), rate(percentile(secs, 0.0)),
          percentile(secs, 0.5), percentile(secs, 0.99));
    }
    if (cpu0 && cpu1) {
      double cpu = cpu1->cpu_seconds - cpu0->cpu_seconds;
      // May exceed 100% when the relay runs on several cores: 3 s of CPU in 2 s of wall time is
      // 150%. The floor of 1 MiB keeps a transfer that moved next to nothing from dividing by
      // zero.
      std::printf("  relay CPU during the transfer: %.2f s (%.0f%% of one core), %.2f ms per MiB\n", cpu,
                  100 * cpu / wall, 1000 * cpu / std::max(1.0, mib(total.bytes)));
    }
    for (std::size_t g = 0; g < o.busy_cpus.size(); ++g) {
      // This name is the CPU group's and hides the scenario name passed to the function.
      const auto& [name, cpus] = o.busy_cpus[g];
      const double busy = busy_between(cores0, cores1, cpus);
      std::printf("  busy time of the %s cores during the transfer: %.2f s, %.2f ms per MiB\n", name.c_str(),
                  busy, 1000 * busy / std::max(1.0, mib(total.bytes)));
      // A negative value in either sample marks a group that our processes may leave, so a
      // difference would mean nothing.
      if (ours0[g] < 0 || ours1[g] < 0) continue;
      const double ours = ours1[g] - ours0[g];
      std::printf("  work of ours on the %s cores during the transfer: %.2f s, %.2f ms per MiB\n",
                  name.c_str(), ours, 1000 * ours / std::max(1.0, mib(total.bytes)));
    }
    print_proc("after", relay.pid);
  }
  // Only after the last CPU sample, since the children's own time is part of it.
  end_workers(ws);
  // Give the relay a moment to see the closes before the next scenario measures it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return fig;
}

// Times complete short meetings instead of open pairs. Connecting belongs to the measured work
// here, so the clock starts after all children have been heard from and covers everything they do.
MeetFigures scenario_meet(const Options& o, const Relay& relay) {
  MeetFigures fig;
  if (o.meetings == 0) return fig;
  // The number of processes does not grow with the number of meetings, because meet_window limits
  // how many a child has going at once.
  std::size_t workers = o.workers > 0 ? static_cast<std::size_t>(o.workers) : 8;
  workers = std::max<std::size_t>(1, std::min(workers, o.meetings));
  std::printf(
      "[meet] %zu short meetings (hellos, one byte, close), %zu at once in each of %zu client processes\n",
      o.meetings, o.meet_window, workers);
  std::fflush(stdout);
  WorkerJob job;
  job.meet = true;
  job.window = o.meet_window;
  std::vector<Worker> ws = spawn_workers(relay, workers, o.meetings, job);
  // These reports carry no figures, but they must be taken off the pipe before the WorkerDone
  // behind them. Waiting for them also keeps fork and start-up time out of the measurement.
  for (Worker& w : ws) {
    WorkerReady r;
    std::vector<double> l;
    if (!read_full(w.report, &r, sizeof r) || !read_vec(w.report, l))
      std::printf("  a client process failed\n");
  }
  auto cpu0 = read_proc(relay.pid);
  const std::vector<double> ours0 = our_cpu_by_group(o, relay, ws);
  const CpuTimes cores0 = read_cpu_times();
  auto t0 = SteadyClock::now();
  for (Worker& w : ws) write_full(w.cmd, "G", 1);
  std::vector<double> lat;
  for (Worker& w : ws) {
    WorkerDone d;
    std::vector<double> l;
    // A child that breaks off adds neither meetings nor latencies; the others still count.
    if (!read_full(w.report, &d, sizeof d) || !read_vec(w.report, l)) continue;
    fig.meetings += d.completed;
    fig.failed += d.failed;
    lat.insert(lat.end(), l.begin(), l.end());
  }
  // Stops with the last report, ahead of the /proc reads that follow.
  fig.seconds = seconds_between(t0, SteadyClock::now());
  auto cpu1 = read_proc(relay.pid);
  const std::vector<double> ours1 = our_cpu_by_group(o, relay, ws);
  const CpuTimes cores1 = read_cpu_times();
  if (cpu0 && cpu1) fig.cpu_seconds = cpu1->cpu_seconds - cpu0->cpu_seconds;
  std::printf(
      "  %llu meetings in %.2f s: %.0f per second (%llu failed); pairing latency p50 %.0f us, p99 %.0f us\n",
      static_cast<unsigned long long>(fig.meetings), fig.seconds,
      static_cast<double>(fig.meetings) / fig.seconds, static_cast<unsigned long long>(fig.failed),
      percentile(lat, 0.5), percentile(lat, 0.99));
  // Without a relay pid there are no samples, and without a finished meeting nothing to divide by.
  // As an example, 2 s of CPU over 20000 meetings is 100 us each.
  if (cpu0 && cpu1 && fig.meetings > 0) {
    std::printf("  relay CPU: %.2f s (%.0f%% of one core), %.1f CPU-us per meeting\n", fig.cpu_seconds,
                100 * fig.cpu_seconds / fig.seconds,
                1e6 * fig.cpu_seconds / static_cast<double>(fig.meetings));
  }
  for (std::size_t g = 0; g < o.busy_cpus.size(); ++g) {
    const auto& [name, cpus] = o.busy_cpus[g];
    const double busy = busy_between(cores0, cores1, cpus);
    std::printf("  busy time of the %s cores: %.2f s, %.1f us per meeting\n", name.c_str(), busy,
                1e6 * busy / std::max(1.0, static_cast<double>(fig.meetings)));
    // Skipped for the same -1 mark as in scenario_pairs; the busy time above is printed
    // regardless.
    if (ours0[g] < 0 || ours1[g] < 0) continue;
    const double ours = ours1[g] - ours0[g];
    std::printf("  work of ours on the %s cores: %.2f s, %.1f us per meeting\n", name.c_str(), ours,
                1e6 * ours / std::max(1.0, static_cast<double>(fig.meetings)));
  }
  end_workers(ws);
  // The same pause as after scenario_pairs, so that the relay has dealt with the closed
  // connections before the next measurement.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return fig;
}

}  // namespace kv::relay::load
