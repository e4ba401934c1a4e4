#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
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

  std::filesystem::path folder() const { return dir_ / "Kestrovaline"; }
  std::string file() const { return (folder() / "local-v1.session").string(); }

  std::string read_file() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void plant_file(const std::string& text, mode_t mode = 0600) const {
    std::filesystem::create_directories(folder());
    std::filesystem::remove(file());
    { std::ofstream(file(), std::ios::binary) << text; }
    ::chmod(file().c_str(), mode);
  }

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
  auto text = std::optional<std::string>(read_file());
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

// Clients that connect and say nothing hold only their own connection, each until its own frame
// deadline; a real client is served meanwhile.
TEST_F(LocalControl, SilentClientsDoNotKeepOthersOut) {
  auto server = start_recording();
  ASSERT_TRUE(server);
  std::vector<TcpStream> silent;
  for (int i = 0; i < 3; ++i) {
    auto s = TcpStream::connect(SocketAddrV4{{127, 0, 0, 1}, server->port()}, 2000ms);
    ASSERT_TRUE(s);
    silent.push_back(std::move(*s));
  }
  std::this_thread::sleep_for(100ms);  // let the server take them first
  EXPECT_EQ(send_local_command("STOP").value_or("failed"), "CLOSED");
  EXPECT_EQ(pair_local("VIEW\n"), "ECHO VIEW\n");
  // The server still drops each silent client at its deadline.
  for (TcpStream& s : silent) {
    ASSERT_TRUE(s.set_recv_timeout(8000ms));
    std::uint8_t b;
    auto n = s.read_some({&b, 1});
    EXPECT_TRUE(n ? *n == 0 : n.error().kind != ErrorKind::would_block)
        << "a silent client was never dropped";
  }
}

// Connections are served side by side, but their commands still reach the controller one at a time.
TEST_F(LocalControl, CommandsNeverOverlap) {
  std::atomic<int> inside{0}, most{0};
  auto server = LocalControlServer::start([&](const std::string& c) {
    const int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(50ms);
    --inside;
    return c;
  });
  ASSERT_TRUE(server);
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 4; ++i)
    replies.push_back(std::async(
        std::launch::async, [i] { return send_local_command("C" + std::to_string(i)).value_or("failed"); }));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(replies[static_cast<std::size_t>(i)].get(), "C" + std::to_string(i));
  EXPECT_EQ(most.load(), 1);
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
    plant_file(format_invite(stale));
    EXPECT_EQ(pair_local("STOP\n"), "OFFLINE\n");
  }
  auto server = start_recording();
  ASSERT_TRUE(server);
  EXPECT_EQ(pair_local("STOP\n"), "CLOSED\n");
}

// A folder left where the file goes: an empty one is replaced, one with anything in it is kept.
TEST_F(LocalControl, AnEmptyFolderInPlaceOfTheFileIsReplacedAndAFullOneKept) {
  std::filesystem::create_directories(file());
  {
    auto server = start_recording();
    ASSERT_TRUE(server);
    EXPECT_EQ(pair_local("STOP\n"), "CLOSED\n");
  }
  std::filesystem::remove(file());
  std::filesystem::create_directories(file());
  { std::ofstream(std::filesystem::path(file()) / "kept") << "x"; }
  EXPECT_FALSE(LocalControlServer::start([](const std::string&) { return std::string(); }));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(file()) / "kept"));
}

TEST_F(LocalControl, NonLoopbackOrRelayFileIsRefused) {
  std::filesystem::create_directories(dir_ / "Kestrovaline");
  // 127.x.x.x other than .1 is still this machine and allowed; everything else is refused before
  // any connection (the namespace system test shows no packet leaves).
  InviteCode relay = new_relay_invite();
  plant_file(format_invite(relay));
  EXPECT_FALSE(send_local_command("STOP"));
}

// Whatever stands in the session file's place, the client answers "OFFLINE" at once unless it is
// a regular file of at most 1 KiB, reached without a link, in a folder and file of this user that
// nobody else can write. Each case starts from a live server's own valid file and spoils it.
TEST_F(LocalControl, SessionFileAndFolderMustBeThisUsersOwn) {
  namespace fs = std::filesystem;
  const bool root = ::geteuid() == 0;  // only root can give a file to another user
  const uid_t stranger = 4242;
  struct Case {
    const char* name;
    bool needs_root;
    std::function<void()> spoil;
  } cases[] = {
      {"the file is a link to a valid file", false,
       [&] {
         fs::rename(file(), folder() / "real");
         fs::create_symlink("real", file());
       }},
      {"the file is over 1 KiB", false, [&] { plant_file(read_file() + std::string(2000, ' ')); }},
      {"the file is writable by others", false, [&] { ::chmod(file().c_str(), 0602); }},
      {"the file is writable by the group", false, [&] { ::chmod(file().c_str(), 0620); }},
      {"the file belongs to another user", true,
       [&] { ASSERT_EQ(::chown(file().c_str(), stranger, -1), 0); }},
      {"the folder is writable by others", false, [&] { ::chmod(folder().c_str(), 0703); }},
      {"the folder belongs to another user", true,
       [&] { ASSERT_EQ(::chown(folder().c_str(), stranger, -1), 0); }},
      {"the folder is a link", false,
       [&] {
         fs::rename(folder(), dir_ / "elsewhere");
         fs::create_directory_symlink("elsewhere", folder());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) {
      std::printf("not run without root: %s\n", c.name);
      continue;
    }
    auto server = start_recording();
    ASSERT_TRUE(server);
    ASSERT_EQ(pair_local("STOP\n"), "CLOSED\n");  // the unspoilt file works
    c.spoil();
    EXPECT_EQ(pair_local("STOP\n"), "OFFLINE\n");
    EXPECT_EQ(seen().size(), 1u) << "the spoilt file must not reach the server";
    server.reset();
    {
      std::scoped_lock l(mu_);
      seen_.clear();
    }
    fs::remove_all(folder());
    fs::remove_all(dir_ / "elsewhere");
  }
}

TEST_F(LocalControl, ServerRefusesAFolderOthersControl) {
  namespace fs = std::filesystem;
  fs::create_directories(folder());
  ::chmod(folder().c_str(), 0777);
  EXPECT_FALSE(LocalControlServer::start([](const std::string&) { return std::string(); }));
  if (::geteuid() == 0) {
    ::chmod(folder().c_str(), 0700);
    ASSERT_EQ(::chown(folder().c_str(), 4242, -1), 0);
    EXPECT_FALSE(LocalControlServer::start([](const std::string&) { return std::string(); }));
  }
}

TEST_F(LocalControl, FifoInPlaceOfTheFileDoesNotBlock) {
  std::filesystem::create_directories(folder());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  auto answer = std::async(std::launch::async, [&] { return pair_local("STOP\n"); });
  if (answer.wait_for(3s) != std::future_status::ready) {
    ADD_FAILURE() << "--pair-local blocked on a FIFO";
    // Let the blocked open return so that the test can end.
    const int w = ::open(file().c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  }
  EXPECT_EQ(answer.get(), "OFFLINE\n");
}

}  // namespace
}  // namespace kv
