#include "app/transfer_desk_win.h"

#include <windows.h>

#include <memory>

#include "base/win_text_win.h"
#include "transfer/transfer_win.h"

namespace kv {

namespace {

// The message box of this thread, closed as No when the question's time is up.
BOOL CALLBACK close_question(HWND hwnd, LPARAM) {
  wchar_t cls[16] = {};
  GetClassNameW(hwnd, cls, 16);
  if (std::wstring_view(cls) == L"#32770") EndDialog(hwnd, IDNO);
  return TRUE;
}

void CALLBACK question_time_up(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), close_question, 0);
}

class WindowsTransferDesk final : public transfer::TransferDesk {
 public:
  explicit WindowsTransferDesk(std::optional<std::string> parent = {})
      : folder_(transfer::downloads_folder(std::move(parent))) {}
  bool ask_transfer(const std::string& question, std::int64_t timeout_s) override {
    // A question that cannot be shown as written is not asked, and so not agreed to.
    const auto w = to_wide(question);
    if (!w) return false;
    // A thread timer: the box's own message loop runs it on this thread.
    const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(timeout_s * 1000), question_time_up);
    const int answer = MessageBoxW(nullptr, w->c_str(), L"Kestrovaline \u00B7 File o testo in arrivo",
                                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND);
    if (timer) KillTimer(nullptr, timer);
    return answer == IDYES;
  }
  transfer::DownloadFolder& download_folder() override { return *folder_; }
  Result<transfer::FileToSend> open_file_to_send(const std::string& path) override {
    return transfer::open_file_to_send(path);
  }
  std::optional<std::string> pick_file_to_send(const std::string& title) override {
    return transfer::pick_file_to_send(0, title);
  }
  Status put_text_on_clipboard(const std::string& text) override {
    return transfer::put_text_on_clipboard(text);
  }

 private:
  std::unique_ptr<transfer::DownloadFolder> folder_;
};

}  // namespace

std::unique_ptr<transfer::TransferDesk> make_windows_transfer_desk(
    std::optional<std::string> downloads_parent) {
  return std::make_unique<WindowsTransferDesk>(std::move(downloads_parent));
}

transfer::TransferDesk& windows_transfer_desk() {
  static WindowsTransferDesk desk;
  return desk;
}

}  // namespace kv
