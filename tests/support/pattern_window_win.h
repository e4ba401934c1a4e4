// A window of the test's own, on a thread of its own: a top-level popup painted in solid blocks of
// known colours, which records the left clicks and the characters that reach it. Used to give a
// capture something to see and an injection somewhere to land. Windows build only.
//
//   kvtest::PatternWindow w(100, 100, 400, 300, {{{0, 0, 200, 300}, RGB(255, 0, 0)}});
//   ... inject a click at screen (150, 150) ...
//   ASSERT_TRUE(w.wait_for_clicks(1));
//   EXPECT_EQ(w.clicks()[0].x, 50);
#pragma once
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/window_win.h"

namespace kvtest {

class PatternWindow : public kv::WindowBase<PatternWindow> {
 public:
  struct Block {
    RECT rect;  // client coordinates
    COLORREF colour;
  };

  // A WS_POPUP (no frame: its client area is its window rectangle) with a white background.
  PatternWindow(int x, int y, int width, int height, std::vector<Block> blocks,
                const std::wstring& title = L"kv-pattern");
  ~PatternWindow();
  PatternWindow(const PatternWindow&) = delete;
  PatternWindow& operator=(const PatternWindow&) = delete;

  // The window, from any thread (the base's own is for the window's thread).
  HWND hwnd() const { return window_; }
  // Client coordinates of each WM_LBUTTONDOWN so far.
  std::vector<POINT> clicks() const;
  // The wall-clock time of each of those clicks, in milliseconds since 1970 (comparable between
  // processes of one machine).
  std::vector<double> click_times_ms() const;
  // The UTF-16 units of each WM_CHAR so far, as UTF-8.
  std::string typed() const;
  bool wait_for_clicks(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  bool wait_for_text(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  friend kv::WindowBase<PatternWindow>;
  LRESULT on_message(UINT m, WPARAM wp, LPARAM lp);
  void run(int x, int y, int width, int height, std::wstring title);

  std::vector<Block> blocks_;
  mutable std::mutex mu_;
  std::vector<POINT> clicks_;        // guarded by mu_
  std::vector<double> click_times_;  // guarded by mu_
  std::u16string typed_;             // guarded by mu_
  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> created_{false};
  std::thread thread_;
};

// Milliseconds since 1970, with the system's finest resolution.
double unix_ms_now();

// Polls until done() or the limit passes; true when done.
template <class Pred>
bool poll(std::chrono::milliseconds limit, Pred done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    Sleep(10);
  }
  return true;
}

}  // namespace kvtest
