#include "desktop/journal_menu_win.h"

#include <shellapi.h>

#include "base/win_text_win.h"
#include "diagnostics/diagnostics_win.h"

namespace kv {

void add_journal_menu_item(HWND panel) {
  HMENU menu = GetSystemMenu(panel, FALSE);
  if (!menu) return;
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, journal_menu_command, to_wide_lossy(journal_menu_text).c_str());
}

bool is_journal_menu_command(WPARAM wp) { return (wp & 0xFFF0) == journal_menu_command; }

namespace {
bool shell_open(HWND panel, const wchar_t* target, const wchar_t* parameters) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI;  // a missing association is ours to handle, not a box of the shell's
  info.hwnd = panel;
  info.lpVerb = L"open";
  info.lpFile = target;
  info.lpParameters = parameters;
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&info) != FALSE;
}
}  // namespace

void open_journal(HWND panel, const std::optional<std::string>& file) {
  if (file) {
    // The file is ours and was just checked to be a regular file; the viewer only reads it. The
    // viewer for text files, or Notepad where no program is set for them.
    const std::wstring path = to_wide_lossy(*file);
    if (shell_open(panel, path.c_str(), nullptr)) return;
    if (shell_open(panel, L"notepad.exe", (L"\"" + path + L"\"").c_str())) return;
  }
  win32::show_warning(std::string(journal_unavailable_text));
}

}  // namespace kv
