#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/local_control.h"
#include "base/fs.h"
#include "support/loopback.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// Each test gets its own LOCALAPPDATA, so nothing touches the user's real profile.
class LocalControl : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kv-lc-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ::setenv("LOCALAPPDATA", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file() const { return (dir_ / "Kestrovaline" / "local-v1.session").string(); }

  std::unique_ptr<LocalControlServer> start_recording() {
    auto s = LocalControlServer::start([this](const std::string& c) {
      std::scoped_lock l(mu_);
      seen_.push_back(c);
      return c == "STOP" ? std::string("CLOSED") : "ECHO " + c;
    });
    EXPECT_TRUE(s) << (s ? "" : s.error().describe());
    return s ? std::move(*s) : nullptr;
  }

  std::string pair_local(const std::string& input) {
    std::string out;
    run_pair_local([&] { return input; }, [&](std::string_view s) { out += s; });
    return out;
  }

  std::vector<std::string> seen() {
    std::scoped_lock l(mu_);
    return seen_;
  }

  std::filesystem::path dir_;
  std::mutex mu_;
  std::vector<std::string> seen_;  // guarded by mu_
};

TEST_F(LocalControl, NoInstanceMeansOffline) {
  EXPECT_EQ(pair_local("STOP\n"), "OFFLINE\n");
  ::unsetenv("LOCALAPPDATA");
  EXPECT_FALSE(send_local_command("STOP"));
  ::setenv("LOCALAPPDATA", "relative/dir", 1);
  EXPECT_FALSE(send_local_command("STOP"));
}

TEST_F(LocalControl, SessionFileHoldsALoopbackInviteOnlyTheOwnerCanRead) {
  auto server = start_recording();
  ASSERT_TRUE(server);
  auto text = read_whole_file(file());
  ASSERT_TRUE(text);
  auto inv = parse_invite(*text);
  ASSERT_TRUE(inv);
  EXPECT_EQ(text->substr(0, 14), "KV1-127.0.0.1:");
  EXPECT_EQ(text->back() != '\n', true);
  EXPECT_EQ(inv->addr.port, server->port());
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the session file is left in the folder: the temporary name was renamed away.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_ / "Kestrovaline")) ++entries;
  EXPECT_EQ(entries, 1);
  server->stop_and_remove_file();
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(pair_local("STOP\n"), "OFFLINE\n");
}

TEST_F(LocalControl, PairLocalForwardsOnlyAllowedWords) {
  auto server = start_recording();
  ASSERT_TRUE(server);
  EXPECT_EQ(pair_local("STOP\n"), "CLOSED\n");
  EXPECT_EQ(pair_local("  VIEW  \r\n"), "ECHO VIEW\n");
  EXPECT_EQ(pair_local("JOIN KV2-abc"), "ECHO JOIN KV2-abc\n");
  for (const char* refused : {"CHECK\n", "SUMMARY", "RESULT", "view", "JOIN", "STOPX", "", "\n"})
    EXPECT_EQ(pair_local(refused), "") << refused;
  EXPECT_EQ(seen(), (std::vector<std::string>{"STOP", "VIEW", "JOIN KV2-abc"}));
  // A line is cut after 180 bytes before it is trimmed and checked.
  std::string long_join = "JOIN " + std::string(200, 'a');
  EXPECT_EQ(pair_local(long_join), "ECHO JOIN " + std::string(175, 'a') + "\n");
}

TEST_F(LocalControl, GarbageClientDoesNotStopTheServer) {
  auto server = start_recording();
  ASSERT_TRUE(server);
  {
    auto s = TcpStream::connect(SocketAddrV4{{127, 0, 0, 1}, server->port()}, 2000ms);
    ASSERT_TRUE(s);
    std::vector<std::uint8_t> junk(300, 0x41);
    junk[0] = 0;
    junk[1] = 60;
    ASSERT_TRUE(s->write_all(junk));
    std::uint8_t b;
    ASSERT_TRUE(s->set_recv_timeout(3000ms));
    auto n = s->read_some({&b, 1});
    EXPECT_TRUE(!n || *n == 0) << "the server must drop a client whose first frame is garbage";
  }
  EXPECT_EQ(send_local_command("STOP").value_or("failed"), "CLOSED");
}

TEST_F(LocalControl, ReplyOver2000BytesIsNotSent) {
  auto server = LocalControlServer::start([](const std::string&) { return std::string(2001, 'x'); });
  ASSERT_TRUE(server);
  EXPECT_FALSE(send_local_command("RESULT"));
  EXPECT_FALSE(send_local_command(std::string(2001, 'C')));  // over-long command: refused by the client
}

TEST_F(LocalControl, NewServerReplacesAStaleFile) {
  std::filesystem::create_directories(dir_ / "Kestrovaline");
  {
    // A crashed instance's file: a port where nobody listens any more.
    auto l = TcpListener::bind(SocketAddrV4{{127, 0, 0, 1}, 0});
    auto port = l->local_addr()->port;
    l->close();
    InviteCode stale = new_direct_invite({127, 0, 0, 1}, port);
    ASSERT_TRUE(write_new_private_file(file(), format_invite(stale)));
    EXPECT_EQ(pair_local("STOP\n"), "OFFLINE\n");
  }
  auto server = start_recording();
  ASSERT_TRUE(server);
  EXPECT_EQ(pair_local("STOP\n"), "CLOSED\n");
}

TEST_F(LocalControl, NonLoopbackOrRelayFileIsRefused) {
  std::filesystem::create_directories(dir_ / "Kestrovaline");
  // 127.x.x.x other than .1 is still this machine and allowed; everything else is refused before
  // any connection (the namespace system test shows no packet leaves).
  InviteCode relay = new_relay_invite();
  ASSERT_TRUE(write_new_private_file(file(), format_invite(relay)));
  EXPECT_FALSE(send_local_command("STOP"));
}

}  // namespace
}  // namespace kv
