// Monitors and SendInput: the two Win32 calls behind input injection. The event lists themselves
// are built by portable code; this side only copies them into INPUT structures.
#include <windows.h>

#include <vector>

#include "screen/screen_win.h"

namespace kv::win32 {

namespace {

// Switches the calling thread to per-monitor v2 for its lifetime, so rectangles are physical
// pixels, and puts the previous context back (Wine returns none, which is then left alone).
class PerMonitorDpi {
 public:
  PerMonitorDpi() : previous_(SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {}
  ~PerMonitorDpi() {
    if (previous_) SetThreadDpiAwarenessContext(previous_);
  }
  PerMonitorDpi(const PerMonitorDpi&) = delete;
  PerMonitorDpi& operator=(const PerMonitorDpi&) = delete;

 private:
  DPI_AWARENESS_CONTEXT previous_;
};

BOOL CALLBACK add_monitor(HMONITOR handle, HDC, LPRECT rect, LPARAM out) {
  if (!rect) return FALSE;
  reinterpret_cast<std::vector<MonitorInfo>*>(out)->push_back(MonitorInfo{
      .left = rect->left,
      .top = rect->top,
      .right = rect->right,
      .bottom = rect->bottom,
      .virtual_x = GetSystemMetrics(SM_XVIRTUALSCREEN),
      .virtual_y = GetSystemMetrics(SM_YVIRTUALSCREEN),
      .virtual_width = GetSystemMetrics(SM_CXVIRTUALSCREEN),
      .virtual_height = GetSystemMetrics(SM_CYVIRTUALSCREEN),
      .handle = reinterpret_cast<std::uintptr_t>(handle),
  });
  return TRUE;
}

INPUT to_input(const InputRecord& r) {
  INPUT in{};
  if (r.kind == InputRecord::Kind::mouse) {
    in.type = INPUT_MOUSE;
    in.mi.dx = r.dx;
    in.mi.dy = r.dy;
    in.mi.mouseData = static_cast<DWORD>(r.mouse_data);  // the wheel's signed delta, as Windows wants it
    in.mi.dwFlags = r.flags;
  } else {
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = r.vk;
    in.ki.wScan = r.scan;
    in.ki.dwFlags = r.flags;
  }
  return in;
}

}  // namespace

std::vector<MonitorInfo> enumerate_monitors() {
  std::vector<MonitorInfo> found;
  int count = 0;
  bool ok = false;
  {
    PerMonitorDpi dpi;
    ok = EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&found)) != 0;
    count = GetSystemMetrics(SM_CMONITORS);
  }
  if (!ok || found.size() != static_cast<std::size_t>(count)) return {};
  return order_monitors(std::move(found));
}

bool send_input(std::span<const InputRecord> records) {
  if (records.empty()) return true;
  std::vector<INPUT> inputs;
  inputs.reserve(records.size());
  for (const InputRecord& r : records) inputs.push_back(to_input(r));
  const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  return sent == inputs.size();
}

}  // namespace kv::win32
