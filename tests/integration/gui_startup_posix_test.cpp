// The GUI instance's start-up and ending around a stand-in panel: what runs while the panel is up,
// the start-up warning when the bridge's port is taken or the panel cannot be made, and the session
// file gone afterwards. Ephemeral ports stand in for the fixed ones.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/gui.h"
#include "base/net.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

class GuiStartup : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kv-gui-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ::setenv("LOCALAPPDATA", dir_.c_str(), 1);
    hooks_.show_warning = [this](const std::string& t) { warnings_.push_back(t); };
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path session_file() const { return dir_ / "Kestrovaline" / "local-v1.session"; }

  RefusingDesk desk_;
  std::filesystem::path dir_;
  GuiHooks hooks_;
  std::vector<std::string> warnings_;
};

TEST_F(GuiStartup, EverythingRunsWhileThePanelIsUpAndTheFileGoesAfter) {
  bool panel_ran = false;
  hooks_.run_panel = [&](GuiServices& s) -> Status {
    panel_ran = true;
    EXPECT_TRUE(std::filesystem::exists(session_file()));
    // Local control serves the node's commands; both bridge ports accept.
    EXPECT_EQ(send_local_command("STOP").value_or("error"), "CLOSED");
    for (std::uint16_t port : {s.web->pc_port(), s.web->phone_port()})
      EXPECT_TRUE(TcpStream::connect(SocketAddrV4{{127, 0, 0, 1}, port}, 2000ms)) << port;
    return {};
  };
  EXPECT_EQ(run_gui_instance(desk_, system_clock(), hooks_, WebPorts{0, 0}), 0);
  EXPECT_TRUE(panel_ran);
  EXPECT_TRUE(warnings_.empty());
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  std::string out;
  run_pair_local([] { return std::string("STOP\n"); }, [&](std::string_view t) { out += t; });
  EXPECT_EQ(out, "OFFLINE\n");
}

TEST_F(GuiStartup, ATakenBridgePortIsTheStartUpWarning) {
  auto taken = TcpListener::bind(SocketAddrV4{{127, 0, 0, 1}, 0});
  ASSERT_TRUE(taken);
  const std::uint16_t port = taken->local_addr()->port;
  for (const WebPorts ports : {WebPorts{port, 0}, WebPorts{0, port}}) {
    warnings_.clear();
    bool panel_ran = false;
    hooks_.run_panel = [&](GuiServices&) -> Status {
      panel_ran = true;
      return {};
    };
    EXPECT_EQ(run_gui_instance(desk_, system_clock(), hooks_, ports), 0);
    EXPECT_FALSE(panel_ran);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_TRUE(warnings_[0].starts_with(std::string(text_startup_failed) + "address in use"))
        << warnings_[0];
    EXPECT_FALSE(std::filesystem::exists(session_file()));  // local control never started
  }
}

TEST_F(GuiStartup, APanelThatCannotBeMadeIsWarnedAboutAndCleanedUp) {
  hooks_.run_panel = [](GuiServices&) -> Status { return fail(ErrorKind::system, 1407); };
  EXPECT_EQ(run_gui_instance(desk_, system_clock(), hooks_, WebPorts{0, 0}), 0);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_TRUE(warnings_[0].starts_with(text_startup_failed)) << warnings_[0];
  EXPECT_NE(warnings_[0].find("1407"), std::string::npos) << warnings_[0];
  EXPECT_FALSE(std::filesystem::exists(session_file()));
}

}  // namespace
}  // namespace kv
