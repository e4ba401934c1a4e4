#include <gtest/gtest.h>
#include <windows.h>

#include <future>
#include <mutex>
#include <thread>

#include "base/utf8.h"
#include "base/window_win.h"
#include "desktop/handover.h"

namespace kv {
namespace {

// Fields above 2^32 show that the whole pointer-sized result travels, not its low half.
const SystemSample shared_sample{22631, 12, 9, 6000000000, 17000, 953000, 401000, 5000, 4, 1735689600};
constexpr std::uint64_t share_token = 0x2468ACE13579BDF1;

std::u16string wide(std::string_view s) { return *utf8_to_utf16(s); }
const wchar_t* w(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// The panel's side of the hand-over, as a test controls it: a window of the panel's class and
// title, made and destroyed on its own thread.
class PanelState : public WindowBase<PanelState> {
 public:
  std::mutex mu;
  ShareView view;        // guarded by mu
  int messages = 0;      // guarded by mu
  int revoke_after = 0;  // guarded by mu; 0: never

  HWND make(const wchar_t* cls, const wchar_t* title) {
    return create(0, cls, title, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100);
  }
  using WindowBase::destroy;

 private:
  friend WindowBase<PanelState>;
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == handover_message) {
      std::scoped_lock lock(mu);
      ++messages;
      const std::int64_t answer = answer_handover(wp, lp, view);
      if (messages == revoke_after) view.open = false;
      return static_cast<LRESULT>(answer);
    }
    if (msg == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(hwnd(), msg, wp, lp);
  }
};

// A window of the panel's class and title on its own thread with its own message loop, so that
// fetch_shared_sample's SendMessageTimeoutW calls cross threads as they cross processes.
class HandoverWindow : public testing::Test {
 protected:
  void SetUp() override {
    std::promise<HWND> made;
    auto made_future = made.get_future();
    thread_ = std::thread([this, &made] {
      const std::u16string cls = wide(panel_window_class), title = wide(panel_window_title);
      WNDCLASSW wc{};
      wc.lpfnWndProc = PanelState::procedure;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = w(cls);
      RegisterClassW(&wc);
      HWND hwnd = state_.make(w(cls), w(title));
      made.set_value(hwnd);
      if (!hwnd) return;
      MSG m;
      while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
      state_.destroy();
      UnregisterClassW(w(cls), wc.hInstance);
    });
    hwnd_ = made_future.get();
    ASSERT_NE(hwnd_, nullptr) << "CreateWindowExW failed (" << GetLastError() << "); is there an X display?";
  }
  void TearDown() override {
    if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  void share(bool open, int revoke_after = 0) {
    std::scoped_lock lock(state_.mu);
    state_.view = ShareView{open, share_token, shared_sample};
    state_.revoke_after = revoke_after;
    state_.messages = 0;
  }
  int messages() {
    std::scoped_lock lock(state_.mu);
    return state_.messages;
  }
  LRESULT send(WPARAM index, LPARAM token) {
    DWORD_PTR result = 0;
    EXPECT_NE(SendMessageTimeoutW(hwnd_, handover_message, index, token, SMTO_ABORTIFHUNG, 350, &result), 0);
    return static_cast<LRESULT>(result);
  }

  PanelState state_;
  HWND hwnd_ = nullptr;
  std::thread thread_;
};

TEST_F(HandoverWindow, NoShareAsksOnce) {
  share(false);
  EXPECT_EQ(fetch_shared_sample(), std::nullopt);
  EXPECT_EQ(messages(), 1);
}

TEST_F(HandoverWindow, OpenShareIsCopiedWithTwelveMessages) {
  share(true);
  EXPECT_EQ(fetch_shared_sample(), shared_sample);
  EXPECT_EQ(messages(), 12);
  // Every call starts from the beginning.
  EXPECT_EQ(fetch_shared_sample(), shared_sample);
  EXPECT_EQ(messages(), 24);
}

TEST_F(HandoverWindow, RevokedDuringTheCopyGivesNothing) {
  share(true, /*revoke_after=*/5);
  EXPECT_EQ(fetch_shared_sample(), std::nullopt);
  EXPECT_EQ(messages(), 6);  // the sixth message is refused and the copy stops there
}

TEST_F(HandoverWindow, RefusedRequestsAnswerMinusOne) {
  share(true);
  const auto token = static_cast<LPARAM>(share_token);
  EXPECT_EQ(send(0, 0), token);
  EXPECT_EQ(send(4, token), static_cast<LRESULT>(6000000000));
  EXPECT_EQ(send(1, token + 2), -1);
  EXPECT_EQ(send(11, token), -1);
  share(false);
  EXPECT_EQ(send(0, 0), -1);
}

TEST(HandoverNoWindow, NoPanelGivesNothing) { EXPECT_EQ(fetch_shared_sample(), std::nullopt); }

}  // namespace
}  // namespace kv
