// The Windows local-control server's start over what an earlier instance left in its folder: a
// stale session file, one that a client has open at that moment, and a folder of that name.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app/local_control.h"
#include "base/handle_win.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

class LocalControlWin : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kv-lcw-" + std::to_string(GetCurrentProcessId()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "Kestrovaline");
    SetEnvironmentVariableW(L"LOCALAPPDATA", dir_.wstring().c_str());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path file() const { return dir_ / "Kestrovaline" / "local-v1.session"; }
  void plant_stale_file() const {
    std::ofstream(file(), std::ios::binary) << "KV1-127.0.0.1:9-" << std::string(64, '0');
  }
  // As a client opens it: read access, sharing read and delete.
  UniqueFile open_as_reader() const {
    return UniqueFile(CreateFileW(file().wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  static std::unique_ptr<LocalControlServer> start() {
    auto s = LocalControlServer::start([](const std::string&) { return std::string("CLOSED"); });
    EXPECT_TRUE(s) << (s ? "" : s.error().describe());
    return s ? std::move(*s) : nullptr;
  }
  void expect_served() const {
    std::ifstream in(file(), std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(text.rfind("KV1-127.0.0.1:", 0), 0u) << text;
    EXPECT_EQ(text.find(":9-"), std::string::npos) << "the stale file is still there";
    EXPECT_EQ(send_local_command("STOP").value_or("none"), "CLOSED");
  }

  std::filesystem::path dir_;
};

TEST_F(LocalControlWin, AStaleFileIsReplaced) {
  plant_stale_file();
  auto server = start();
  ASSERT_TRUE(server);
  expect_served();
}

// A client reading the stale file at the moment of the start holds it for a moment only.
TEST_F(LocalControlWin, AStaleFileThatAClientHasOpenIsReplacedOnceItIsClosed) {
  plant_stale_file();
  UniqueFile reader = open_as_reader();
  ASSERT_TRUE(reader);
  std::thread closer([&] {
    std::this_thread::sleep_for(300ms);
    reader.reset();
  });
  auto server = start();
  closer.join();
  ASSERT_TRUE(server);
  expect_served();
}

TEST_F(LocalControlWin, AnEmptyFolderInPlaceOfTheFileIsReplaced) {
  std::filesystem::create_directories(file());
  auto server = start();
  ASSERT_TRUE(server);
  expect_served();
}

TEST_F(LocalControlWin, AFolderWithSomethingInItIsLeftAlone) {
  std::filesystem::create_directories(file());
  std::ofstream(file() / "kept") << "x";
  EXPECT_FALSE(LocalControlServer::start([](const std::string&) { return std::string(); }));
  EXPECT_TRUE(std::filesystem::exists(file() / "kept"));
}

}  // namespace
}  // namespace kv
