// One owner for every Windows handle: the move-only Unique wrapper (base/unique.h) with a closing
// trait per kind of handle, so that a handle, device context or GDI object cannot leak on an early
// return. Windows-only.
#pragma once
#include <windows.h>
#include <winsock2.h>
// After windows.h, which it needs; WIN32_LEAN_AND_MEAN leaves it out.
#include <winsvc.h>

#include "base/unique.h"

namespace kv {

// Kernel handles whose failure value is NULL (threads, events, processes, SCM-free objects).
struct HandleTraits {
  using value_type = HANDLE;
  static HANDLE invalid() { return nullptr; }
  static void close(HANDLE h) { CloseHandle(h); }
};
using UniqueHandle = Unique<HandleTraits>;

// File handles, whose failure value is INVALID_HANDLE_VALUE.
struct FileHandleTraits {
  using value_type = HANDLE;
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { CloseHandle(h); }
};
using UniqueFile = Unique<FileHandleTraits>;

// Service Control Manager and service handles.
struct ServiceHandleTraits {
  using value_type = SC_HANDLE;
  static SC_HANDLE invalid() { return nullptr; }
  static void close(SC_HANDLE h) { CloseServiceHandle(h); }
};
using UniqueServiceHandle = Unique<ServiceHandleTraits>;

// GDI objects made by Create* (bitmaps, fonts, brushes, regions).
template <class T>
struct GdiObjectTraits {
  using value_type = T;
  static T invalid() { return nullptr; }
  static void close(T h) { DeleteObject(h); }
};
using UniqueBitmap = Unique<GdiObjectTraits<HBITMAP>>;
using UniqueFont = Unique<GdiObjectTraits<HFONT>>;
using UniqueBrush = Unique<GdiObjectTraits<HBRUSH>>;

// Memory device contexts from CreateCompatibleDC.
struct MemoryDcTraits {
  using value_type = HDC;
  static HDC invalid() { return nullptr; }
  static void close(HDC h) { DeleteDC(h); }
};
using UniqueMemoryDc = Unique<MemoryDcTraits>;

// Top-level windows, destroyed on the thread that made them. A window being destroyed by other
// means (the system, DefWindowProc on WM_CLOSE) must be released by its owner in WM_NCDESTROY, as
// WindowBase does (base/window_win.h).
struct WindowTraits {
  using value_type = HWND;
  static HWND invalid() { return nullptr; }
  static void close(HWND h) { DestroyWindow(h); }
};
using UniqueWindow = Unique<WindowTraits>;

// A device context from GetDC(window), released to the same window; GetDC(nullptr) is the
// whole screen's.
class WindowDc {
 public:
  explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  ~WindowDc() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HWND window_;
  HDC dc_;
};

// An object selected into a device context, put back on every path.
class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ obj) : dc_(dc), old_(SelectObject(dc, obj)) {}
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;
  ~SelectedObject() {
    if (old_ && old_ != HGDI_ERROR) SelectObject(dc_, old_);
  }
  explicit operator bool() const { return old_ && old_ != HGDI_ERROR; }

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace kv
