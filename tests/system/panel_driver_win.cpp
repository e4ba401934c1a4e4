// Drives the running panel from outside, as a person (or an accessibility tool) would: finds it by
// class and title, presses buttons by control ID, types into edits, reads texts and enabled
// states, answers message boxes. One command per run; texts are UTF-8 on standard output.
//
//   find [S]                 waits up to S s for the visible panel; prints its process id
//   window                   class, title, style, extended style, outer and client size
//   move X Y                 puts the panel's top-left corner at X,Y on the screen
//   where                    the panel's outer rectangle on the screen: x y width height
//   controls                 one line per child in creation order: id|class|style|x|y|w|h|text
//   tab-walk N               presses Tab N times through the panel's own loop; prints each focus id
//   focus                    prints the focused control's id (-1: the panel itself, 0: none)
//   wait-focus ID [S]        waits until ID has the focus; prints the focused id
//   tab-to ID [N]            presses Tab (at most N times) until ID has the focus
//   space                    presses and releases Space on the focused control, as the keyboard does
//   click ID                 posts a button press (a box it opens does not block the driver)
//   set ID TEXT              sets a control's text as typing would leave it
//   text ID | enabled ID     prints the text, or 1/0
//   wait-text ID PREFIX [S]  waits until the text starts with PREFIX; prints it
//   wait-enabled ID 1|0 [S]  waits until the control is enabled (1) or disabled (0)
//   box TITLE yes|no|ok [S]  waits for a message box; prints its text and presses the button
//   no-box TITLE S           succeeds when no such box appears within S s
//   pick-file TITLE PATH [S] waits for an open dialog; types PATH as its file name and presses Open
//   class-click CLASS ID [S] presses button ID of a visible window of that class
//   wait-window CLASS TITLE S  waits for a visible top-level window of this class and title
//   wait-gone CLASS TITLE S    waits until there is none
//   close [S]                closes the panel and waits until its process has ended
//   stats                    threads, handles and private bytes of the panel's process
//   dpi                      the panel window's DPI awareness: unaware, system, per-monitor or
//                            per-monitor-v2
//   geometry                 "dpi D system D window X Y W H client X Y W H work X Y W H": the
//                            window's DPI, the system's, the window, its client area (screen
//                            coordinates) and the work area of its monitor
//   font-height              the height (lfHeight) of the font the invite box draws with, read back
//                            from the live control: the width it gives a probe text, matched against
//                            the stock font's face at each height (another process's font handle
//                            cannot be read); prints "HEIGHT WIDTH"
//   box-info TITLE [S]       waits for a message box and leaves it open; prints
//                            "dpi D button_height H inside 0|1": its DPI, the height of its button
//                            and whether every child lies inside its client area
//   dpi-changed D L T R B    sends WM_DPICHANGED for D DPI with that suggested window rectangle,
//                            as Windows does when the panel moves to another monitor (the rectangle
//                            is written into the panel's process, where the message points; Wine
//                            passes the pointer of a message it does not know through unchanged)
//   fake-panel S             shows a window of the panel's class and title in this process for S s,
//                            answering the hand-over as if a share were open; prints how many
//                            hand-over messages it was sent
// Exit status 0 on success, 1 when something was not found or did not happen in time.
#include <windows.h>

// After windows.h: these need its types.
#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/console.h"
#include "base/handle_win.h"
#include "base/win_text_win.h"
#include "desktop/handover.h"
#include "support/dialog_driver_win.h"

namespace {

using Clock = std::chrono::steady_clock;

void out(const std::string& s) { kv::write_stdout(s + "\n"); }

int fail(const std::string& why) {
  std::fprintf(stderr, "panel_driver: %s\n", why.c_str());
  return 1;
}

template <class Pred>
bool poll(double seconds, Pred done) {
  const auto until = Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  while (!done()) {
    if (Clock::now() >= until) return false;
    Sleep(20);
  }
  return true;
}

HWND find_panel() {
  const std::wstring cls = kv::to_wide_lossy(kv::panel_window_class);
  const std::wstring title = kv::to_wide_lossy(kv::panel_window_title);
  HWND w = FindWindowW(cls.c_str(), title.c_str());
  return w && IsWindowVisible(w) ? w : nullptr;
}

std::string text_of(HWND w) {
  // Sent with a time-out, so that a panel blocked in adb does not hang the driver forever.
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &n)) return "<no answer>";
  // The refresh timer may lengthen the text between the two messages: read into a buffer with
  // room to spare, and again with more room while the text fills it.
  for (std::size_t room = n + 256;; room *= 2) {
    std::wstring buf(room, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(w, WM_GETTEXT, room, reinterpret_cast<LPARAM>(buf.data()), SMTO_ABORTIFHUNG,
                             5000, &got))
      return "<no answer>";
    if (got + 1 < room || room >= (1u << 20)) {
      buf.resize(got);
      return kv::from_wide_lossy(buf);
    }
  }
}

std::string hex(unsigned long v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08lX", v);
  return b;
}

std::string class_of(HWND w) {
  wchar_t cls[64] = {};
  GetClassNameW(w, cls, 64);
  return kv::from_wide_lossy(cls);
}

int focused_id(HWND panel) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(panel, nullptr), &info) || !info.hwndFocus) return 0;
  return info.hwndFocus == panel ? -1 : GetDlgCtrlID(info.hwndFocus);
}

// A key pressed and released on the panel thread's focused window (the panel itself when none has
// the focus, where a real keyboard's keys go too). Posted: only the panel's own loop, through
// IsDialogMessageW, acts on it.
void post_key(HWND panel, UINT vk) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(panel, nullptr), &info);
  HWND target = info.hwndFocus ? info.hwndFocus : panel;
  const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
  PostMessageW(target, WM_KEYDOWN, vk, static_cast<LPARAM>(1u | scan << 16));
  PostMessageW(target, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u | scan << 16));
}

// The hand-over as an open share would answer it, in a program that is not the panel.
LONG fake_messages = 0;
LRESULT CALLBACK fake_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kv::handover_message) {
    ++fake_messages;
    return wp == 0 ? 7 : static_cast<LRESULT>(1000 + wp);
  }
  return DefWindowProcW(w, msg, wp, lp);
}

int fake_panel(double seconds) {
  const std::wstring cls = kv::to_wide_lossy(kv::panel_window_class);
  WNDCLASSW wc{};
  wc.lpfnWndProc = fake_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls.c_str();
  if (!RegisterClassW(&wc)) return fail("cannot register the class");
  const std::wstring title = kv::to_wide_lossy(kv::panel_window_title);
  kv::UniqueWindow w(CreateWindowExW(0, cls.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                     nullptr, nullptr, wc.hInstance, nullptr));
  if (!w) return fail("cannot create the window");
  ShowWindow(w.get(), SW_SHOWNORMAL);
  out("READY");
  const auto until = Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  while (Clock::now() < until) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  w.reset();
  out(std::to_string(fake_messages));
  return 0;
}

// Handles of one process, from the system's handle table (GetProcessHandleCount gives 0 under Wine).
long count_handles(DWORD pid) {
  struct Entry {
    USHORT process_id, back_trace;
    UCHAR type, attributes;
    USHORT value;
    PVOID object;
    ULONG access;
  };
  struct Table {
    ULONG count;
    Entry entries[1];
  };
  using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return -1;
  constexpr ULONG system_handle_information = 16;
  constexpr LONG info_length_mismatch = static_cast<LONG>(0xC0000004);
  std::vector<char> buf(1 << 20);
  LONG status;
  while ((status = query(system_handle_information, buf.data(), static_cast<ULONG>(buf.size()), nullptr)) ==
         info_length_mismatch)
    buf.resize(buf.size() * 2);
  if (status != 0) return -1;
  const auto* table = reinterpret_cast<const Table*>(buf.data());
  long n = 0;
  for (ULONG i = 0; i < table->count; ++i)
    if (table->entries[i].process_id == static_cast<USHORT>(pid)) ++n;
  return n;
}

int stats(HWND panel) {
  DWORD pid = 0;
  GetWindowThreadProcessId(panel, &pid);
  HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!p) return fail("cannot open the panel's process");
  DWORD handles = 0;
  GetProcessHandleCount(p, &handles);
  PROCESS_MEMORY_COUNTERS_EX mem{};
  mem.cb = sizeof mem;
  GetProcessMemoryInfo(p, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mem), sizeof mem);
  CloseHandle(p);
  int threads = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 te{};
  te.dwSize = sizeof te;
  for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
    if (te.th32OwnerProcessID == pid) ++threads;
  CloseHandle(snap);
  out("threads " + std::to_string(threads) + " handles " + std::to_string(handles) + " handle_table " +
      std::to_string(count_handles(pid)) + " private_kib " + std::to_string(mem.PrivateUsage / 1024) +
      " working_set_kib " + std::to_string(mem.WorkingSetSize / 1024));
  return 0;
}

int run(const std::vector<std::string>& a) {
  if (a.empty()) return fail("no command");
  const std::string& cmd = a[0];
  const auto arg_seconds = [&](std::size_t i, double dflt) {
    return a.size() > i ? std::atof(a[i].c_str()) : dflt;
  };

  if (cmd == "fake-panel") return fake_panel(arg_seconds(1, 10));
  if (cmd == "box") {
    if (a.size() < 3) return fail("box TITLE yes|no|ok [S]");
    const int id = a[2] == "yes" ? IDYES : a[2] == "no" ? IDNO : IDOK;
    HWND box = kvtest::wait_for_dialog(
        a[1], 0, std::chrono::milliseconds(static_cast<long long>(arg_seconds(3, 10) * 1000)));
    if (!box) return fail("no box titled " + a[1]);
    out(kvtest::message_box_text(box));
    return kvtest::click_button(box, id) ? 0 : fail("no such button");
  }
  if (cmd == "box-info") {
    if (a.size() < 2) return fail("box-info TITLE [S]");
    HWND box = kvtest::wait_for_dialog(
        a[1], 0, std::chrono::milliseconds(static_cast<long long>(arg_seconds(2, 10) * 1000)));
    if (!box) return fail("no box titled " + a[1]);
    RECT client{};
    GetClientRect(box, &client);
    bool inside = true;
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      RECT r{};
      GetWindowRect(c, &r);
      MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&r), 2);
      if (IsWindowVisible(c) &&
          (r.left < 0 || r.top < 0 || r.right > client.right || r.bottom > client.bottom))
        inside = false;
    }
    // The button, sized in dialog units of the box's font, grows with it; the text's height also
    // depends on how its lines wrap.
    RECT button{};
    GetWindowRect(FindWindowExW(box, nullptr, L"Button", nullptr), &button);
    out("dpi " + std::to_string(GetDpiForWindow(box)) + " button_height " +
        std::to_string(button.bottom - button.top) + " inside " + (inside ? "1" : "0"));
    return 0;
  }
  if (cmd == "no-box") {
    if (a.size() < 3) return fail("no-box TITLE S");
    HWND box = kvtest::wait_for_dialog(
        a[1], 0, std::chrono::milliseconds(static_cast<long long>(arg_seconds(2, 1) * 1000)));
    if (!box) return 0;
    return fail("unexpected box: " + kvtest::message_box_text(box));
  }

  if (cmd == "pick-file") {
    // The open dialog of that title answered as a person would: the path typed into its name box,
    // then Open.
    if (a.size() < 3) return fail("pick-file TITLE PATH [S]");
    HWND dlg = kvtest::wait_for_dialog(
        a[1], 0, std::chrono::milliseconds(static_cast<long long>(arg_seconds(3, 10) * 1000)));
    if (!dlg) return fail("no dialog titled " + a[1]);
    // The file name: cmb13 in the Explorer-style dialog's template, edt1 in the older one.
    HWND name = nullptr;
    if (!poll(5, [&] { return (name = GetDlgItem(dlg, 0x47C)) || (name = GetDlgItem(dlg, 0x480)); }))
      return fail("no name box");
    if (!SetWindowTextW(name, kv::to_wide_lossy(a[2]).c_str())) return fail("cannot type the name");
    return PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0) ? 0 : fail("cannot press Open");
  }
  if (cmd == "class-click") {
    // Presses the button of that control ID in a visible window of that class.
    if (a.size() < 3) return fail("class-click CLASS ID [S]");
    const std::wstring cls = kv::to_wide_lossy(a[1]);
    HWND w = nullptr;
    if (!poll(arg_seconds(3, 10), [&] { return (w = FindWindowW(cls.c_str(), nullptr)) && IsWindowVisible(w); }))
      return fail("no window of class " + a[1]);
    HWND b = GetDlgItem(w, std::atoi(a[2].c_str()));
    if (!b) return fail("no control " + a[2]);
    return PostMessageW(w, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(b), BN_CLICKED), reinterpret_cast<LPARAM>(b))
               ? 0
               : fail("cannot press it");
  }
  if (cmd == "class-window" || cmd == "close-class") {
    // The title of a visible window of that class (the text viewer's, for example), or closes it.
    if (a.size() < 2) return fail(cmd + " CLASS [S]");
    const std::wstring cls = kv::to_wide_lossy(a[1]);
    HWND w = nullptr;
    if (!poll(arg_seconds(2, 10),
              [&] { return (w = FindWindowW(cls.c_str(), nullptr)) && IsWindowVisible(w); }))
      return fail("no window of class " + a[1]);
    if (cmd == "close-class") return PostMessageW(w, WM_CLOSE, 0, 0) ? 0 : fail("cannot close it");
    out(text_of(w));
    return 0;
  }
  if (cmd == "edit-first-line") {
    // The first line shown in the edit control of a window of that class (the text viewer's page),
    // once it shows any text: what the person reads, decoded by the viewer itself.
    if (a.size() < 2) return fail(cmd + " CLASS [S]");
    const std::wstring cls = kv::to_wide_lossy(a[1]);
    std::string text;
    if (!poll(arg_seconds(2, 10), [&] {
          HWND w = FindWindowW(cls.c_str(), nullptr);
          HWND edit = w ? FindWindowExW(w, nullptr, L"Edit", nullptr) : nullptr;
          return edit && !(text = text_of(edit)).empty();
        }))
      return fail("no text in an edit control of " + a[1]);
    out(text.substr(0, text.find_first_of("\r\n")));
    return 0;
  }
  if (cmd == "wait-window" || cmd == "wait-gone") {
    if (a.size() < 3) return fail(cmd + " CLASS TITLE [S]");
    const std::wstring cls = kv::to_wide_lossy(a[1]), title = kv::to_wide_lossy(a[2]);
    const bool want = cmd == "wait-window";
    const bool ok = poll(arg_seconds(3, 10), [&] {
      HWND w = FindWindowW(cls.c_str(), title.c_str());
      return (w && IsWindowVisible(w)) == want;
    });
    return ok ? 0 : fail(want ? "no window " + a[2] : "still there: " + a[2]);
  }

  HWND panel = nullptr;
  const double find_seconds = cmd == "find" ? arg_seconds(1, 20) : 5;
  if (!poll(find_seconds, [&] { return (panel = find_panel()) != nullptr; })) return fail("no panel");

  const auto control = [&](std::size_t i) -> HWND {
    return a.size() > i ? GetDlgItem(panel, std::atoi(a[i].c_str())) : nullptr;
  };

  if (cmd == "find") {
    DWORD pid = 0;
    GetWindowThreadProcessId(panel, &pid);
    out(std::to_string(pid));
    return 0;
  }
  if (cmd == "window") {
    RECT r{}, c{};
    GetWindowRect(panel, &r);
    GetClientRect(panel, &c);
    out(class_of(panel) + "|" + text_of(panel) + "|" + hex(GetWindowLongW(panel, GWL_STYLE)) + "|" +
        hex(GetWindowLongW(panel, GWL_EXSTYLE)) + "|" + std::to_string(r.right - r.left) + "x" +
        std::to_string(r.bottom - r.top) + "|" + std::to_string(c.right) + "x" + std::to_string(c.bottom));
    return 0;
  }
  if (cmd == "move") {
    if (a.size() < 3) return fail("move X Y");
    return SetWindowPos(panel, nullptr, std::atoi(a[1].c_str()), std::atoi(a[2].c_str()), 0, 0,
                        SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)
               ? 0
               : fail("the panel did not move");
  }
  if (cmd == "where") {
    RECT r{};
    GetWindowRect(panel, &r);
    out(std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + " " +
        std::to_string(r.bottom - r.top));
    return 0;
  }
  if (cmd == "controls") {
    for (HWND c = GetWindow(panel, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      RECT r{};
      GetWindowRect(c, &r);
      MapWindowPoints(nullptr, panel, reinterpret_cast<POINT*>(&r), 2);
      out(std::to_string(GetDlgCtrlID(c)) + "|" + class_of(c) + "|" + hex(GetWindowLongW(c, GWL_STYLE)) +
          "|" + std::to_string(r.left) + "|" + std::to_string(r.top) + "|" +
          std::to_string(r.right - r.left) + "|" + std::to_string(r.bottom - r.top) + "|" + text_of(c));
    }
    return 0;
  }
  // Each Tab is given time to move the focus before the next is posted: a Tab slower than the wait
  // lets the next go out meanwhile, and tab-to can run past its stop (tab-to failed once so on a
  // loaded two-core run).
  constexpr int tab_wait_seconds = 5;
  if (cmd == "tab-walk") {
    const int n = a.size() > 1 ? std::atoi(a[1].c_str()) : 1;
    SetForegroundWindow(panel);
    for (int i = 0; i < n; ++i) {
      const int before = focused_id(panel);
      post_key(panel, VK_TAB);
      poll(tab_wait_seconds, [&] { return focused_id(panel) != before; });
      out(std::to_string(focused_id(panel)));
    }
    return 0;
  }
  if (cmd == "focus") {
    out(std::to_string(focused_id(panel)));
    return 0;
  }
  if (cmd == "wait-focus") {
    const int want = a.size() > 1 ? std::atoi(a[1].c_str()) : 0;
    const bool ok = poll(arg_seconds(2, 3), [&] { return focused_id(panel) == want; });
    out(std::to_string(focused_id(panel)));
    return ok ? 0 : 1;
  }
  if (cmd == "tab-to") {
    const int want = a.size() > 1 ? std::atoi(a[1].c_str()) : 0;
    const int n = a.size() > 2 ? std::atoi(a[2].c_str()) : 30;
    SetForegroundWindow(panel);
    for (int i = 0; i < n && focused_id(panel) != want; ++i) {
      const int before = focused_id(panel);
      post_key(panel, VK_TAB);
      poll(tab_wait_seconds, [&] { return focused_id(panel) != before; });
    }
    out(std::to_string(focused_id(panel)));
    return focused_id(panel) == want ? 0 : 1;
  }
  if (cmd == "space") {
    post_key(panel, VK_SPACE);
    return 0;
  }
  if (cmd == "click") {
    HWND b = control(1);
    if (!b) return fail("no control " + (a.size() > 1 ? a[1] : ""));
    PostMessageW(b, BM_CLICK, 0, 0);
    return 0;
  }
  if (cmd == "set") {
    HWND c = control(1);
    if (!c || a.size() < 3) return fail("set ID TEXT");
    const std::wstring w = kv::to_wide_lossy(a[2]);
    DWORD_PTR r = 0;
    return SendMessageTimeoutW(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()), SMTO_ABORTIFHUNG, 5000,
                               &r)
               ? 0
               : fail("no answer");
  }
  if (cmd == "text" || cmd == "enabled") {
    HWND c = control(1);
    if (!c) return fail("no control");
    out(cmd == "text" ? text_of(c) : IsWindowEnabled(c) ? "1" : "0");
    return 0;
  }
  if (cmd == "wait-text") {
    HWND c = control(1);
    if (!c || a.size() < 3) return fail("wait-text ID PREFIX [S]");
    std::string t;
    const bool ok = poll(arg_seconds(3, 5), [&] { return (t = text_of(c)).starts_with(a[2]); });
    out(t);
    return ok ? 0 : 1;
  }
  if (cmd == "wait-enabled") {
    HWND c = control(1);
    if (!c || a.size() < 3) return fail("wait-enabled ID 1|0 [S]");
    const bool want = a[2] == "1";
    return poll(arg_seconds(3, 5), [&] { return (IsWindowEnabled(c) != FALSE) == want; }) ? 0 : 1;
  }
  if (cmd == "close") {
    DWORD pid = 0;
    GetWindowThreadProcessId(panel, &pid);
    HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid);
    PostMessageW(panel, WM_CLOSE, 0, 0);
    const DWORD waited =
        p ? WaitForSingleObject(p, static_cast<DWORD>(arg_seconds(1, 10) * 1000)) : WAIT_FAILED;
    if (p) CloseHandle(p);
    return waited == WAIT_OBJECT_0 ? 0 : fail("the panel's process did not end");
  }
  if (cmd == "syscommand") {  // chooses an item of the title bar menu by its command identifier
    if (a.size() < 2) return fail("syscommand ID");
    return PostMessageW(panel, WM_SYSCOMMAND, static_cast<WPARAM>(std::strtoul(a[1].c_str(), nullptr, 0)), 0)
               ? 0
               : fail("not posted");
  }
  if (cmd == "stats") return stats(panel);
  if (cmd == "dpi") {
    const DPI_AWARENESS_CONTEXT ctx = GetWindowDpiAwarenessContext(panel);
    const DPI_AWARENESS a = GetAwarenessFromDpiAwarenessContext(ctx);
    out(AreDpiAwarenessContextsEqual(ctx, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ? "per-monitor-v2"
        : a == DPI_AWARENESS_UNAWARE                                                  ? "unaware"
        : a == DPI_AWARENESS_SYSTEM_AWARE                                             ? "system"
        : a == DPI_AWARENESS_PER_MONITOR_AWARE                                        ? "per-monitor"
                                                                                      : "invalid");
    return 0;
  }
  if (cmd == "geometry") {
    RECT w{}, c{};
    GetWindowRect(panel, &w);
    GetClientRect(panel, &c);
    MapWindowPoints(panel, nullptr, reinterpret_cast<POINT*>(&c), 2);
    MONITORINFO m{};
    m.cbSize = sizeof m;
    GetMonitorInfoW(MonitorFromWindow(panel, MONITOR_DEFAULTTONEAREST), &m);
    const auto rect = [](const RECT& r) {
      return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
             " " + std::to_string(r.bottom - r.top);
    };
    out("dpi " + std::to_string(GetDpiForWindow(panel)) + " system " + std::to_string(GetDpiForSystem()) +
        " window " + rect(w) + " client " + rect(c) + " work " + rect(m.rcWork));
    return 0;
  }
  if (cmd == "font-height") {
    HWND edit = GetDlgItem(panel, 121);
    if (!edit) return fail("no invite box");
    const std::wstring old = kv::to_wide_lossy(text_of(edit));
    const std::wstring probe = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz.";
    const int n = static_cast<int>(probe.size()) - 1;
    DWORD_PTR r = 0, at0 = 0, at20 = 0;
    SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(probe.c_str()), SMTO_ABORTIFHUNG, 5000,
                        &r);
    SendMessageTimeoutW(edit, EM_POSFROMCHAR, 0, 0, SMTO_ABORTIFHUNG, 5000, &at0);
    SendMessageTimeoutW(edit, EM_POSFROMCHAR, static_cast<WPARAM>(n), 0, SMTO_ABORTIFHUNG, 5000, &at20);
    SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(old.c_str()), SMTO_ABORTIFHUNG, 5000,
                        &r);
    const int width = static_cast<short>(LOWORD(at20)) - static_cast<short>(LOWORD(at0));
    LOGFONTW lf{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    HDC dc = GetDC(nullptr);
    int best = 0, best_diff = 1 << 30;
    for (int h = -6; h >= -64; --h) {
      lf.lfHeight = h;
      HFONT f = CreateFontIndirectW(&lf);
      HGDIOBJ was = SelectObject(dc, f);
      SIZE size{};
      GetTextExtentPoint32W(dc, probe.c_str(), n, &size);
      SelectObject(dc, was);
      DeleteObject(f);
      if (std::abs(size.cx - width) < best_diff) best_diff = std::abs(size.cx - width), best = h;
    }
    ReleaseDC(nullptr, dc);
    out(std::to_string(best) + " " + std::to_string(width));
    return width > 0 ? 0 : fail("the invite box measured no text");
  }
  if (cmd == "dpi-changed") {
    if (a.size() < 6) return fail("dpi-changed D L T R B");
    const int dpi = std::atoi(a[1].c_str());
    const RECT r{std::atoi(a[2].c_str()), std::atoi(a[3].c_str()), std::atoi(a[4].c_str()),
                 std::atoi(a[5].c_str())};
    DWORD pid = 0;
    GetWindowThreadProcessId(panel, &pid);
    HANDLE p = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    if (!p) return fail("cannot open the panel's process");
    void* remote = VirtualAllocEx(p, nullptr, sizeof r, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    DWORD_PTR res = 0;
    const bool ok = remote && WriteProcessMemory(p, remote, &r, sizeof r, nullptr) &&
                    SendMessageTimeoutW(panel, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                                        reinterpret_cast<LPARAM>(remote), SMTO_ABORTIFHUNG, 5000, &res);
    if (remote) VirtualFreeEx(p, remote, 0, MEM_RELEASE);
    CloseHandle(p);
    return ok ? 0 : fail("WM_DPICHANGED not delivered");
  }
  return fail("unknown command " + cmd);
}

}  // namespace

int main() {
  // Coordinates and DPI as the panel sees them (physical pixels), not scaled for an unaware tool.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // Arguments come as UTF-16 and are read as such: titles and texts are not ASCII.
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(kv::from_wide_lossy(wargv[i]));
  LocalFree(wargv);
  return run(args);
}
