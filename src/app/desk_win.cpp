// The real desk: the Win32 implementations behind the Desk interface.
#include "app/desk_win.h"

#include <windows.h>
// After windows.h.
#include <commdlg.h>

#include <memory>

#include "base/handle_win.h"
#include "base/win_text_win.h"
#include "desktop/panel.h"
#include "diagnostics/diagnostics_win.h"
#include "screen/screen.h"
#include "screen/screen_win.h"
#include "screen/screen_window.h"
#include "transfer/transfer_win.h"

namespace kv {
namespace {

struct ScreenThreadArgs {
  std::shared_ptr<ScreenSession> session;
  PersonDesk& person;
};

DWORD WINAPI screen_thread_main(void* arg) {
  std::unique_ptr<ScreenThreadArgs> args(static_cast<ScreenThreadArgs*>(arg));
  win32::run_screen_thread(std::move(args->session), args->person);
  return 0;
}

// The message box of this thread, closed as No when the transfer question's time is up.
BOOL CALLBACK close_question(HWND hwnd, LPARAM) {
  wchar_t cls[16] = {};
  GetClassNameW(hwnd, cls, 16);
  if (std::wstring_view(cls) == L"#32770") EndDialog(hwnd, IDNO);
  return TRUE;
}

void CALLBACK question_time_up(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), close_question, 0);
}

class WindowsDesk final : public Desk {
 public:
  Consent ask_remote_consent(const std::string& text) override { return win32::remote_consent(text); }
  MonitorAnswer ask_monitor(const std::string& text) override {
    // Lossy: a damaged byte in a monitor's description must not hide the question.
    const int answer =
        MessageBoxW(nullptr, to_wide_lossy(text).c_str(), to_wide_lossy(monitor_box_title).c_str(),
                    MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3 | MB_SETFOREGROUND);
    switch (answer) {
      case 0:
        return MonitorAnswer::not_asked;
      case IDYES:
        return MonitorAnswer::yes;
      case IDNO:
        return MonitorAnswer::no;
      default:
        return MonitorAnswer::cancel;
    }
  }
  Consent ask_browser_share(const std::string& text, std::uintptr_t owner) override {
    // Owned by the panel, so that it stays in front of it and the panel waits for the answer.
    const int answer =
        MessageBoxW(reinterpret_cast<HWND>(owner), to_wide_lossy(text).c_str(),
                    to_wide_lossy(panel::consent_title).c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    return win32::yes_no_answer(answer);
  }
  Consent ask_transfer(const std::string& text, std::int64_t timeout_s) override {
    // A question that cannot be shown as written is not asked, and so not agreed to.
    const auto w = to_wide(text);
    if (!w) return Consent::not_asked;
    // A thread timer: the box's own message loop runs it on this thread.
    const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(timeout_s * 1000), question_time_up);
    const int answer = MessageBoxW(nullptr, w->c_str(), L"Kestrovaline \u00B7 File o testo in arrivo",
                                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND);
    if (timer) KillTimer(nullptr, timer);
    return win32::yes_no_answer(answer);
  }
  Consent confirm_send(const std::string& text, std::uintptr_t owner) override {
    const int answer = MessageBoxW(reinterpret_cast<HWND>(owner), to_wide_lossy(text).c_str(),
                                   L"Kestrovaline", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    return win32::yes_no_answer(answer);
  }
  PickedFile pick_file(const std::string& title, std::uintptr_t owner) override {
    if (auto path = transfer::pick_file_to_send(owner, title)) return {Consent::given, std::move(*path)};
    // Cancelled, or a dialog that could not open (an error code of its own).
    return {CommDlgExtendedError() == 0 ? Consent::refused : Consent::not_asked, {}};
  }
  void show_warning(const std::string& text) override { win32::show_warning(text); }
  SystemSample take_sample() override { return win32::take_sample(); }
  std::uint32_t query_spooler_state() override { return win32::query_spooler_state(); }
  std::optional<PowerStatus> power_status() override { return win32::power_status(); }
  std::string start_print_spooler() override { return win32::start_print_spooler(); }
  std::vector<MonitorInfo> enumerate_monitors() override { return win32::enumerate_monitors(); }
  InputSent send_input(std::span<const InputRecord> records) override {
    return win32::send_input(records) ? InputSent::all : InputSent::refused;
  }
  // The thread owns its reference and ends once the session is closed. One the system refuses to
  // start is refused, and the caller ends the session as unavailable rather than the program.
  ThreadStart start_screen_thread(std::shared_ptr<ScreenSession> session) override {
    auto* arg = new ScreenThreadArgs{std::move(session), *this};
    UniqueHandle thread(CreateThread(nullptr, 0, screen_thread_main, arg, 0, nullptr));
    if (!thread) {
      delete arg;
      return ThreadStart::refused;
    }
    return ThreadStart::started;
  }
};

}  // namespace

Desk& windows_desk() {
  static WindowsDesk desk;
  return desk;
}

}  // namespace kv
