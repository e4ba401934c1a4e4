// The window base: whichever way a window ends, its object sees the ending messages while it
// exists, and is left owning nothing once the window is gone.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "base/window_win.h"

namespace kv {
namespace {

constexpr wchar_t probe_class[] = L"KvTestWindowBase";

// Writes down the creation and ending messages that reach it.
class Probe : public WindowBase<Probe> {
 public:
  Probe(std::vector<UINT>& log, bool refuse_create) : log_(log), refuse_create_(refuse_create) {}
  HWND make() { return create(0, probe_class, L"", WS_POPUP, 0, 0, 20, 20); }
  using WindowBase::destroy;

 private:
  friend WindowBase<Probe>;
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE || msg == WM_CREATE || msg == WM_DESTROY || msg == WM_NCDESTROY)
      log_.push_back(msg);
    if (msg == WM_CREATE && refuse_create_) return -1;
    return DefWindowProcW(hwnd(), msg, wp, lp);
  }
  std::vector<UINT>& log_;
  bool refuse_create_;
};

TEST(WindowBase, OwnsTheWindowUntilItEndsWhicheverWayItEnds) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Probe::procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = probe_class;
  ASSERT_TRUE(RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS);

  enum class End { closed, destroyed, owner_gone, creation_refused };
  const std::vector<UINT> full = {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY};
  struct Case {
    const char* what;
    End end;
    std::vector<UINT> seen;
  } cases[] = {
      {"WM_CLOSE, destroyed by DefWindowProc", End::closed, full},
      {"destroy() by the owner", End::destroyed, full},
      // The object is gone first: the window still ends, without reaching it.
      {"the owner destroyed with the window open", End::owner_gone, {WM_NCCREATE, WM_CREATE}},
      // Whether WM_DESTROY comes before WM_NCDESTROY here differs between systems; not compared.
      {"WM_CREATE refuses", End::creation_refused, {WM_NCCREATE, WM_CREATE, WM_NCDESTROY}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<UINT> log;
    HWND window = nullptr;
    {
      Probe probe(log, c.end == End::creation_refused);
      window = probe.make();
      if (c.end == End::creation_refused) {
        EXPECT_EQ(window, nullptr);
      } else {
        ASSERT_NE(window, nullptr) << "CreateWindowExW failed (" << GetLastError()
                                   << "); is there an X display?";
        EXPECT_EQ(probe.hwnd(), window);
        EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&probe));
      }
      if (c.end == End::closed) SendMessageW(window, WM_CLOSE, 0, 0);
      if (c.end == End::destroyed) probe.destroy();
      if (c.end != End::owner_gone) {
        EXPECT_EQ(probe.hwnd(), nullptr);  // nothing left to destroy twice
      }
    }
    if (c.end == End::creation_refused) std::erase(log, static_cast<UINT>(WM_DESTROY));
    EXPECT_EQ(log, c.seen);
    if (window) {
      EXPECT_FALSE(IsWindow(window));
    }
  }
  UnregisterClassW(probe_class, GetModuleHandleW(nullptr));
}

}  // namespace
}  // namespace kv
