// One window procedure for every window class: a CRTP base whose object is the window's state.
// On WM_NCCREATE the object passed as lpCreateParams is stored in GWLP_USERDATA and takes
// ownership of the window; afterwards every message goes to T::on_message(msg, wp, lp); on
// WM_NCDESTROY the pointer is cleared and the ownership given up, whoever destroyed the window.
// Windows-only.
//
//   class MyWindow : public WindowBase<MyWindow> {
//     friend WindowBase<MyWindow>;
//     LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp);  // DefWindowProcW(hwnd(), ...) for the rest
//   };
//   wc.lpfnWndProc = MyWindow::procedure;
//   HWND w = my_window.create(0, L"MyClass", L"Title", WS_OVERLAPPEDWINDOW, x, y, width, height);
#pragma once
#include <windows.h>

#include "base/handle_win.h"

namespace kv {

template <class T>
class WindowBase {
 public:
  WindowBase(const WindowBase&) = delete;
  WindowBase& operator=(const WindowBase&) = delete;

  HWND hwnd() const { return window_.get(); }

  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      T* made = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(made));
      static_cast<WindowBase*>(made)->window_.reset(hwnd);
    }
    T* self = reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages before WM_NCCREATE (WM_GETMINMAXINFO) find no object yet.
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    const LRESULT result = self->on_message(msg, wp, lp);
    if (msg == WM_NCDESTROY) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      // The window is gone: nothing is left to destroy.
      static_cast<void>(static_cast<WindowBase*>(self)->window_.release());
    }
    return result;
  }

 protected:
  WindowBase() = default;
  // By now T is gone: the window, if still there, is destroyed without reaching it.
  ~WindowBase() {
    if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  }

  // CreateWindowExW with this object as the window's state; null when it fails.
  HWND create(DWORD ex_style, const wchar_t* class_name, const wchar_t* title, DWORD style, int x, int y,
              int width, int height, HWND parent = nullptr) {
    return CreateWindowExW(ex_style, class_name, title, style, x, y, width, height, parent, nullptr,
                           GetModuleHandleW(nullptr), static_cast<T*>(this));
  }

  // Destroys the window on this thread, while T still takes its last messages (WM_DESTROY).
  void destroy() { window_.reset(); }

 private:
  UniqueWindow window_;
};

}  // namespace kv
