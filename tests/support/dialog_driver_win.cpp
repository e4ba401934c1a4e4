#include "support/dialog_driver_win.h"

#include <cstdlib>
#include <vector>

#include "base/handle_win.h"
#include "base/utf8.h"

namespace kvtest {

namespace {

constexpr int message_text_id = 0xFFFF;

std::u16string to_u16(const std::string& s) { return kv::utf8_to_utf16(s).value_or(u""); }

template <class Pred>
bool poll_until(std::chrono::milliseconds timeout, Pred done) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    Sleep(20);
  }
  return true;
}

bool is_dialog(HWND w) {
  wchar_t cls[16] = {};
  GetClassNameW(w, cls, 16);
  return std::wstring(cls) == L"#32770";
}

BOOL CALLBACK collect_dialog(HWND w, LPARAM out) {
  if (is_dialog(w)) reinterpret_cast<std::vector<HWND>*>(out)->push_back(w);
  return TRUE;
}

}  // namespace

bool desktop_available() {
  if (std::getenv("KV_NO_DISPLAY")) return false;
  if (!GetDesktopWindow()) return false;
  if (!kv::UniqueWindow(
          CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr)))
    return false;
  return GetSystemMetrics(SM_CXSCREEN) > 0;
}

HWND wait_for_dialog(const std::string& title, DWORD thread_id, std::chrono::milliseconds timeout) {
  const std::u16string t = to_u16(title);
  HWND found = nullptr;
  poll_until(timeout, [&] {
    HWND w = FindWindowW(L"#32770", reinterpret_cast<const wchar_t*>(t.c_str()));
    if (w && thread_id != 0 && GetWindowThreadProcessId(w, nullptr) != thread_id) w = nullptr;
    // Visible only after WM_INITDIALOG, when text and buttons are final.
    if (w && IsWindowVisible(w)) found = w;
    return found != nullptr;
  });
  return found;
}

std::string window_text(HWND w) {
  const int n = GetWindowTextLengthW(w);
  std::u16string buf(static_cast<std::size_t>(n) + 1, u'\0');
  const int got = GetWindowTextW(w, reinterpret_cast<wchar_t*>(buf.data()), n + 1);
  buf.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return kv::utf16_to_utf8(buf).value_or("<invalid UTF-16>");
}

std::string message_box_text(HWND box) {
  HWND text = GetDlgItem(box, message_text_id);
  return text ? window_text(text) : "<no text control>";
}

bool has_visible_button(HWND box, int id) {
  HWND b = GetDlgItem(box, id);
  return b && IsWindowVisible(b);
}

int default_push_button_id(HWND box) {
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const LONG style = GetWindowLongW(c, GWL_STYLE);
    if (IsWindowVisible(c) && (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return GetDlgCtrlID(c);
  }
  return 0;
}

int focused_control_id(HWND box) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &info) || !info.hwndFocus) return 0;
  return IsChild(box, info.hwndFocus) ? GetDlgCtrlID(info.hwndFocus) : 0;
}

bool click_button(HWND box, int id) {
  HWND b = GetDlgItem(box, id);
  if (!b) return false;
  SendMessageW(b, BM_CLICK, 0, 0);
  return true;
}

void press_enter(HWND box) {
  // Posted, not sent: the dialog manager sees keys only as they come through the box's message loop.
  PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0x001C0001);
  PostMessageW(box, WM_KEYUP, VK_RETURN, static_cast<LPARAM>(0xC01C0001u));
}

ModalThread::ModalThread(std::function<void()> body)
    : thread_([state = state_, body = std::move(body)] {
        state->tid = GetCurrentThreadId();
        body();
        state->done = true;
      }) {}

ModalThread::~ModalThread() {
  const DWORD tid = thread_id();
  const bool ended = poll_until(std::chrono::seconds(10), [&] {
    if (state_->done) return true;
    std::vector<HWND> boxes;
    EnumThreadWindows(tid, collect_dialog, reinterpret_cast<LPARAM>(&boxes));
    // Posted, so that a box that opens another one cannot block the test thread.
    for (HWND box : boxes) {
      for (int id : {IDNO, IDCANCEL, IDOK}) {
        if (HWND b = GetDlgItem(box, id)) {
          PostMessageW(b, BM_CLICK, 0, 0);
          break;
        }
      }
    }
    return false;
  });
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();  // a box that cannot be answered: better a leaked thread than a hung run
  }
}

DWORD ModalThread::thread_id() const {
  while (state_->tid == 0) Sleep(1);
  return state_->tid;
}

bool ModalThread::wait_done(std::chrono::milliseconds timeout) const {
  return poll_until(timeout, [&] { return state_->done.load(); });
}

}  // namespace kvtest
