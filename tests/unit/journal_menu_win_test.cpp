#include "desktop/journal_menu_win.h"

#include <gtest/gtest.h>

#include <string>

#include "base/win_text_win.h"

namespace kv {
namespace {

// The item is the last of the title bar menu, after a separator, and its command is one the
// window procedure recognises in WM_SYSCOMMAND, low bits set by Windows included.
TEST(JournalMenuWin, TheTitleBarMenuEndsWithTheJournal) {
  HWND w = CreateWindowExW(0, L"STATIC", L"kv journal menu", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(w);
  add_journal_menu_item(w);
  HMENU menu = GetSystemMenu(w, FALSE);
  ASSERT_TRUE(menu);
  const int n = GetMenuItemCount(menu);
  ASSERT_GE(n, 2);
  wchar_t buf[128] = {};
  const int len = GetMenuStringW(menu, static_cast<UINT>(n - 1), buf, 128, MF_BYPOSITION);
  EXPECT_EQ(from_wide_lossy(std::wstring_view(buf, len > 0 ? static_cast<std::size_t>(len) : 0)),
            journal_menu_text);
  EXPECT_EQ(GetMenuItemID(menu, n - 1), journal_menu_command);
  MENUITEMINFOW sep{};
  sep.cbSize = sizeof sep;
  sep.fMask = MIIM_FTYPE;
  ASSERT_TRUE(GetMenuItemInfoW(menu, static_cast<UINT>(n - 2), TRUE, &sep));
  EXPECT_TRUE(sep.fType & MFT_SEPARATOR);
  EXPECT_TRUE(is_journal_menu_command(journal_menu_command | 0x2));
  EXPECT_FALSE(is_journal_menu_command(SC_CLOSE));
  DestroyWindow(w);
}

}  // namespace
}  // namespace kv
