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

void open_journal(HWND panel, const std::optional<std::string>& file) {
  if (file) {
    // The file is ours and was just checked to be a regular file; the viewer only reads it.
    const auto h = reinterpret_cast<INT_PTR>(
        ShellExecuteW(panel, L"open", to_wide_lossy(*file).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (h > 32) return;
  }
  win32::show_warning(std::string(journal_unavailable_text));
}

}  // namespace kv
