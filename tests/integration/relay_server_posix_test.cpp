// The relay executable as an operator runs it (SIGTERM ends it), and the per-source cap seen from
// two loopback addresses. POSIX only: process spawning, signals, binding a client's source.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/net.h"
#include "base/u128.h"
#include "relay.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using kv::TcpStream;
using kv::u128;

std::vector<std::uint8_t> hello(char role, u128 room) {
  std::vector<std::uint8_t> b = {'K', 'V', '1', '1', static_cast<std::uint8_t>(role)};
  auto be = kv::u128_to_be(room);
  b.insert(b.end(), be.begin(), be.end());
  return b;
}

std::uint8_t read_byte(TcpStream& s) {
  std::uint8_t b = 0;
  EXPECT_TRUE(s.read_exact(std::span<std::uint8_t>(&b, 1)).has_value());
  return b;
}

bool closed_by_peer(TcpStream& s) {
  std::uint8_t buf[64];
  for (;;) {
    auto n = s.read_some(buf);
    if (!n) return n.error().kind == kv::ErrorKind::connection_reset;
    if (*n == 0) return true;
  }
}

TcpStream connect_to(const kv::SocketAddrV4& at) {
  auto s = TcpStream::connect(at, 2s);
  EXPECT_TRUE(s.has_value());
  if (!s) return TcpStream();
  (void)s->set_recv_timeout(3s);
  (void)s->set_send_timeout(3s);
  return std::move(*s);
}

// A client whose source address is `from` (another address of 127.0.0.0/8).
TcpStream connect_from(const char* from, const kv::SocketAddrV4& to) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &src.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src), 0);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(to.port);
  std::memcpy(&dst.sin_addr, to.ip.data(), 4);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst), 0);
  TcpStream s(fd);
  (void)s.set_recv_timeout(3s);
  return s;
}

TEST(RelayServerPosix, PerSourceCapCountsEachAddressApart) {
  kv::relay::Config c;
  c.listen = *kv::SocketAddrV4::parse("127.0.0.1:0");
  c.limits.max_per_source = 1;
  auto server = kv::relay::RelayServer::create(c);
  ASSERT_TRUE(server.has_value());
  (*server)->start();
  kv::SocketAddrV4 at = (*server)->local_addr();
  TcpStream a = connect_from("127.0.0.1", at);
  TcpStream a2 = connect_from("127.0.0.1", at);
  EXPECT_TRUE(closed_by_peer(a2));
  TcpStream b = connect_from("127.0.0.2", at);
  // The second address still has its own place: it registers as a host.
  ASSERT_TRUE(b.write_all(hello('H', 8)).has_value());
  EXPECT_EQ(read_byte(b), 'R');
  (*server)->sync();
  auto k = (*server)->counters();
  EXPECT_EQ(k.closed(kv::relay::CloseReason::source_full), 1u);
  EXPECT_EQ(k.open, 2u);
}

class RelayProcess {
 public:
  // `open_files`: when not 0, the relay runs under that open file limit, soft and hard.
  explicit RelayProcess(std::vector<std::string> extra, unsigned open_files = 0) {
    dir_ = std::filesystem::temp_directory_path() / ("kv-relay-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    port_file_ = dir_ / "port";
    std::filesystem::remove(port_file_);
    std::vector<std::string> args;
    if (open_files != 0) {
      const std::string n = std::to_string(open_files);
      args = {"prlimit", "--nofile=" + n + ":" + n, "--"};
    }
    for (std::string a : {std::string(KV_RELAY_EXE), std::string("--listen"), std::string("127.0.0.1:0"),
                          std::string("--port-file"), port_file_.string()})
      args.push_back(a);
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // prlimit sets the limit and then execs the relay: the pid stays the relay's.
    EXPECT_EQ(posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    stdout_fd_ = out[0];
  }

  ~RelayProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The port the relay bound, once it has written it.
  std::uint16_t port() {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream f(port_file_);
      unsigned p = 0;
      if (f >> p && p > 0 && p < 65536) return static_cast<std::uint16_t>(p);
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the relay wrote no port file";
    return 0;
  }

  // The first line of standard output (the start line), kept for terminate() too.
  std::string first_line() {
    char c;
    while (text_.find('\n') == std::string::npos && ::read(stdout_fd_, &c, 1) == 1) text_ += c;
    return text_.substr(0, text_.find('\n'));
  }

  pid_t pid() const { return pid_; }

  // Sends SIGTERM, collects all of standard output and the exit status.
  std::string terminate(int& status) {
    EXPECT_EQ(::kill(pid_, SIGTERM), 0);
    std::string text = text_;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    return text;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path port_file_;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string text_;
};

// The metrics port from the start line ("metrics on 127.0.0.1:PORT").
std::uint16_t metrics_port(const std::string& start) {
  auto at = start.find("metrics on 127.0.0.1:");
  if (at == std::string::npos) return 0;
  auto port = kv::u64_parse_decimal(start.substr(at + 21));
  return port ? static_cast<std::uint16_t>(*port) : 0;
}

std::string scrape(std::uint16_t port) {
  TcpStream m = connect_to(kv::SocketAddrV4{{127, 0, 0, 1}, port});
  const std::string get = "GET /metrics HTTP/1.0\r\n\r\n";
  if (!m.write_all(std::span(reinterpret_cast<const std::uint8_t*>(get.data()), get.size()))) return {};
  std::string answer;
  std::uint8_t buf[4096];
  for (;;) {
    auto n = m.read_some(buf);
    if (!n || *n == 0) break;
    answer.append(reinterpret_cast<const char*>(buf), *n);
  }
  return answer;
}

// One sample's value from the exposition text ("\nNAME VALUE\n"); -1 when it is missing.
long long sample(const std::string& text, const std::string& name) {
  auto at = text.find("\n" + name + " ");
  if (at == std::string::npos) return -1;
  auto v = kv::u64_parse_decimal(
      text.substr(at + name.size() + 2, text.find('\n', at + 1) - at - name.size() - 2));
  return v ? static_cast<long long>(*v) : -1;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

// Without --loops the relay runs one loop per core it may run on (its affinity mask), not one per
// core of the machine: started under a mask of one core, then of two.
TEST(RelayExecutable, DefaultLoopsFollowTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  for (std::size_t want : {std::size_t{1}, std::size_t{2}}) {
    if (cpus.size() <= want) continue;  // such a mask would restrict nothing
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t i = 0; i < want; ++i) CPU_SET(cpus[i], &some);
    // The child inherits the mask of the thread that spawns it.
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    std::string start;
    {
      RelayProcess relay({});
      start = relay.first_line();
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    const auto at = start.find("loops " + std::to_string(want));
    ASSERT_NE(at, std::string::npos) << start;
    const std::size_t after = at + 6 + std::to_string(want).size();
    EXPECT_TRUE(after == start.size() || !std::isdigit(static_cast<unsigned char>(start[after]))) << start;
  }
}

TEST(RelayExecutable, SigtermPrintsCountersWithoutRoomOrPayload) {
  RelayProcess relay({"--max-per-source", "8", "--loops", "3", "--metrics", "0"});
  kv::SocketAddrV4 at{{127, 0, 0, 1}, relay.port()};
  ASSERT_NE(at.port, 0);
  std::string start = relay.first_line();
  EXPECT_NE(start.find("loops 3"), std::string::npos) << start;
  auto m_at = start.find("metrics on 127.0.0.1:");
  ASSERT_NE(m_at, std::string::npos) << start;
  auto metrics_port = kv::u64_parse_decimal(start.substr(m_at + 21));
  ASSERT_TRUE(metrics_port.has_value()) << start;

  const u128 room = (u128{0x0123456789abcdefULL} << 64) | 0x0fedcba987654321ULL;
  const std::string payload = "payload-that-must-not-be-printed-7f3a";
  TcpStream h = connect_to(at);
  ASSERT_TRUE(h.write_all(hello('H', room)).has_value());
  EXPECT_EQ(read_byte(h), 'R');
  TcpStream j = connect_to(at);
  ASSERT_TRUE(j.write_all(hello('J', room)).has_value());
  EXPECT_EQ(read_byte(j), 'P');
  EXPECT_EQ(read_byte(h), 'P');
  ASSERT_TRUE(j.write_all(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()))
                  .has_value());
  std::string got(payload.size(), '\0');
  ASSERT_TRUE(h.read_exact(std::span(reinterpret_cast<std::uint8_t*>(got.data()), got.size())).has_value());
  EXPECT_EQ(got, payload);
  TcpStream stray = connect_to(at);
  ASSERT_TRUE(stray.write_all(hello('J', room + 1)).has_value());
  EXPECT_TRUE(closed_by_peer(stray));

  // The metrics listener the flag asked for, on loopback.
  TcpStream m = connect_to(kv::SocketAddrV4{{127, 0, 0, 1}, static_cast<std::uint16_t>(*metrics_port)});
  const std::string get = "GET /metrics HTTP/1.0\r\n\r\n";
  ASSERT_TRUE(
      m.write_all(std::span(reinterpret_cast<const std::uint8_t*>(get.data()), get.size())).has_value());
  std::string answer;
  std::uint8_t buf[4096];
  for (;;) {
    auto n = m.read_some(buf);
    if (!n || *n == 0) break;
    answer.append(reinterpret_cast<const char*>(buf), *n);
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
  EXPECT_NE(answer.find("\nkestrovaline_relay_pairs_made_total 1\n"), std::string::npos) << answer;
  EXPECT_NE(
      answer.find("\nkestrovaline_relay_bytes_forwarded_total " + std::to_string(payload.size()) + "\n"),
      std::string::npos)
      << answer;

  int status = 0;
  std::string out = relay.terminate(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The live pair is closed by the shutdown.
  EXPECT_TRUE(closed_by_peer(h));
  EXPECT_TRUE(closed_by_peer(j));

  EXPECT_NE(out.find("listening on 127.0.0.1:" + std::to_string(at.port)), std::string::npos) << out;
  EXPECT_NE(
      out.find("stopped; connections 3 (open 0), rooms 1 (waiting 0), pairs 1 (open 0), bytes forwarded " +
               std::to_string(payload.size())),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("no_host 1"), std::string::npos) << out;
  EXPECT_NE(out.find("shutdown 2"), std::string::npos) << out;
  for (const std::string& secret : {kv::u128_to_hex32(room), kv::u128_to_decimal(room),
                                    kv::u128_to_hex32(room + 1), kv::u128_to_decimal(room + 1), payload}) {
    EXPECT_EQ(lower(out).find(lower(secret)), std::string::npos) << secret;
  }
}

// The byte at offset i of stream `id`: each direction of each pair carries its own sequence.
std::uint8_t pattern(std::size_t id, std::size_t i) {
  return static_cast<std::uint8_t>((i * 131 + id * 7 + (i >> 9)) & 0xff);
}

// A client with small socket buffers and segments, so that a stalled direction holds little in the
// kernel: on loopback the relay's send buffer starts at megabytes with the 64 KiB segments there.
TcpStream small_client(const kv::SocketAddrV4& at) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  int small = 16 * 1024, segment = 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(at.port);
  std::memcpy(&dst.sin_addr, at.ip.data(), 4);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst), 0);
  TcpStream s(fd);
  (void)s.set_recv_timeout(5s);
  (void)s.set_send_timeout(5s);
  return s;
}

struct StalledPair {
  TcpStream host, joiner;
  std::size_t to_host = 0, to_joiner = 0;  // bytes written toward each side, none read yet
};

// Writes stream `id` from `offset` on until the socket takes no more (a reader that reads nothing)
// or `most` bytes are out: more than the relay's conduit and both sockets' buffers at first, but the
// kernel lets a relay's socket buffers grow by megabytes once they stay full.
std::size_t write_until_full(TcpStream& s, std::size_t id, std::size_t offset, std::size_t most) {
  std::uint8_t buf[8192];
  while (offset < most) {
    for (std::size_t i = 0; i < sizeof buf; ++i) buf[i] = pattern(id, offset + i);
    ssize_t n = ::send(static_cast<int>(s.native()), buf, std::min(sizeof buf, most - offset),
                       MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    offset += static_cast<std::size_t>(n);
  }
  return offset;
}

::testing::AssertionResult reads_back(TcpStream& s, std::size_t id, std::size_t bytes) {
  std::vector<std::uint8_t> got(bytes);
  if (auto r = s.read_exact(got); !r)
    return ::testing::AssertionFailure() << "read: " << r.error().describe();
  for (std::size_t i = 0; i < bytes; ++i)
    if (got[i] != pattern(id, i))
      return ::testing::AssertionFailure() << "byte " << i << " of " << bytes << " differs";
  return ::testing::AssertionSuccess();
}

void stalled_pairs_at_the_limit(unsigned files, std::size_t max_connections, std::size_t stalled,
                                const kv::relay::DescriptorPlan& plan) {
  RelayProcess relay({"--loops", "1", "--max-connections", std::to_string(max_connections),
                      "--max-per-source", "10000", "--metrics", "0"},
                     files);
  kv::SocketAddrV4 at{{127, 0, 0, 1}, relay.port()};
  ASSERT_NE(at.port, 0);
  const std::uint16_t mport = metrics_port(relay.first_line());
  ASSERT_NE(mport, 0) << relay.first_line();

  auto pair_up = [&](u128 room, TcpStream& h, TcpStream& j) {
    h = small_client(at);
    ASSERT_TRUE(h.write_all(hello('H', room)).has_value());
    ASSERT_EQ(read_byte(h), 'R');
    j = small_client(at);
    ASSERT_TRUE(j.write_all(hello('J', room)).has_value());
    ASSERT_EQ(read_byte(j), 'P');
    ASSERT_EQ(read_byte(h), 'P');
  };
  std::vector<StalledPair> pairs(stalled);
  for (std::size_t i = 0; i < stalled; ++i) {
    ASSERT_NO_FATAL_FAILURE(pair_up(1000 + i, pairs[i].host, pairs[i].joiner));
  }
  // Rounds until the relay takes nothing more: what it moved on meanwhile is topped up again.
  std::size_t total = 0;
  for (int round = 0; round < 100; ++round) {
    std::size_t before = total;
    total = 0;
    for (std::size_t i = 0; i < stalled; ++i) {
      pairs[i].to_host = write_until_full(pairs[i].joiner, 2 * i, pairs[i].to_host, 1 << 20);
      pairs[i].to_joiner = write_until_full(pairs[i].host, 2 * i + 1, pairs[i].to_joiner, 1 << 20);
      total += pairs[i].to_host + pairs[i].to_joiner;
    }
    if (round > 0 && total == before) break;
    std::this_thread::sleep_for(20ms);
  }
  const long long pipes = sample(scrape(mport), "kestrovaline_relay_pipes_in_use");
  EXPECT_EQ(pipes, static_cast<long long>(plan.pipes));

  // A pair made now forwards (through memory: the stalled pairs hold every pipe).
  // It stays open until the cap has been reached.
  TcpStream h, j;
  ASSERT_NO_FATAL_FAILURE(pair_up(7, h, j));
  {
    constexpr std::size_t bytes = 512 * 1024;
    std::thread back([&] {
      std::vector<std::uint8_t> out(bytes);
      for (std::size_t i = 0; i < bytes; ++i) out[i] = pattern(9000, i);
      EXPECT_TRUE(h.write_all(out).has_value());
    });
    std::vector<std::uint8_t> out(bytes);
    for (std::size_t i = 0; i < bytes; ++i) out[i] = pattern(9001, i);
    std::thread forth([&] { EXPECT_TRUE(j.write_all(out).has_value()); });
    EXPECT_TRUE(reads_back(h, 9001, bytes));
    EXPECT_TRUE(reads_back(j, 9000, bytes));
    back.join();
    forth.join();
  }

  // Hosts waiting in rooms of their own up to the cap, then one more: refused, not failed.
  std::vector<TcpStream> waiting;
  const std::size_t room_left = plan.connections - 2 * stalled - 2;
  for (std::size_t i = 0; i < room_left; ++i) {
    waiting.push_back(small_client(at));
    ASSERT_TRUE(waiting.back().write_all(hello('H', 5000 + i)).has_value());
    ASSERT_EQ(read_byte(waiting.back()), 'R') << i;
  }
  TcpStream over = small_client(at);
  EXPECT_TRUE(closed_by_peer(over));
  std::size_t fds = 0;
  for ([[maybe_unused]] auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(relay.pid()) + "/fd"))
    ++fds;
  EXPECT_LE(fds, files);
  const std::string m = scrape(mport);
  EXPECT_EQ(sample(m, "kestrovaline_relay_accept_failures_total"), 0) << m;
  EXPECT_NE(m.find("kestrovaline_relay_closes_total{reason=\"server_full\"} 1\n"), std::string::npos) << m;

  for (std::size_t i = 0; i < stalled; ++i) {
    EXPECT_TRUE(reads_back(pairs[i].host, 2 * i, pairs[i].to_host)) << i;
    EXPECT_TRUE(reads_back(pairs[i].joiner, 2 * i + 1, pairs[i].to_joiner)) << i;
  }
  int status = 0;
  relay.terminate(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

// Pairs whose readers take nothing hold the conduits toward them. Under a small open file limit
// they take every pipe the limit leaves and the rest forward through memory; the cap on
// connections is what the limit can hold, and past it connections are refused (never a failed
// accept); a pair made meanwhile forwards, and every stalled byte still arrives unchanged.
TEST(RelayExecutable, StalledPairsAtTheOpenFileLimit) {
  constexpr unsigned files = 200;
  constexpr std::size_t stalled = 40;
  // Within the limit, with pipes for some directions; and more than the limit holds (no pipes).
  for (std::size_t max_connections : {std::size_t{150}, std::size_t{300}}) {
    SCOPED_TRACE("--max-connections " + std::to_string(max_connections));
    const auto plan = kv::relay::plan_descriptors(files, max_connections, 1, true);
    ASSERT_LE(plan.connections, std::min<std::size_t>(max_connections, files));
    ASSERT_LT(plan.pipes, 2 * stalled);  // some stalled directions must do without a pipe
    ASSERT_GT(plan.connections, 2 * stalled + 2);
    stalled_pairs_at_the_limit(files, max_connections, stalled, plan);
  }
}
