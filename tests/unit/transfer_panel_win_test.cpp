#include "desktop/transfer_panel_win.h"

#include <gtest/gtest.h>

#include <string>

#include "base/win_text_win.h"
#include "desktop/transfer_panel.h"
#include "support/dialog_driver_win.h"
#include "support/fake_transfer_desk.h"
#include "words/words.h"

namespace kv {
namespace {

std::string item_text(HMENU menu, UINT id) {
  wchar_t buf[128] = {};
  const int len = GetMenuStringW(menu, id, buf, 128, MF_BYCOMMAND);
  return from_wide_lossy(std::wstring_view(buf, len > 0 ? static_cast<std::size_t>(len) : 0));
}

bool grayed(HMENU menu, UINT id) { return GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED; }

// The three items are in the title bar's menu, greyed until a session is connected; ASK_FILE goes
// as it is, other system commands are not taken.
TEST(TransferPanelWin, TheMenuItemsFollowTheSession) {
  HWND w = CreateWindowExW(0, L"STATIC", L"kv transfer menu", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(w);
  add_transfer_menu_items(w);
  HMENU menu = GetSystemMenu(w, FALSE);
  EXPECT_EQ(item_text(menu, send_file_menu_command), panel::text_send_file_item);
  EXPECT_EQ(item_text(menu, ask_file_menu_command), panel::text_ask_file_item);
  EXPECT_EQ(item_text(menu, send_text_menu_command), panel::text_send_text_item);
  EXPECT_TRUE(grayed(menu, send_file_menu_command) && grayed(menu, send_text_menu_command));
  enable_transfer_menu_items(w, true);
  EXPECT_FALSE(grayed(menu, send_file_menu_command) || grayed(menu, ask_file_menu_command) ||
               grayed(menu, send_text_menu_command));
  enable_transfer_menu_items(w, false);
  EXPECT_TRUE(grayed(menu, ask_file_menu_command));
  bool handled = false;
  kvtest::FakeTransferDesk person;
  EXPECT_EQ(transfer_menu_command_line(w, ask_file_menu_command | 0x2, person, &handled), "ASK_FILE");
  EXPECT_TRUE(handled);
  EXPECT_FALSE(transfer_menu_command_line(w, SC_CLOSE, person, &handled));
  EXPECT_FALSE(handled);
  // "Invia file…" asks the person for the file through the desk: the pick goes, a cancel does not.
  person.picked = "C:\\Users\\m\\log.txt";
  EXPECT_EQ(transfer_menu_command_line(w, send_file_menu_command, person, &handled),
            std::string(words::send_file) + "C:\\Users\\m\\log.txt");
  person.picked.reset();
  EXPECT_FALSE(transfer_menu_command_line(w, send_file_menu_command, person, &handled));
  EXPECT_EQ(person.dialogs, (std::vector<std::string>(2, std::string(panel::text_pick_file_title))));
  DestroyWindow(w);
}

// The progress window shows its text, its Cancel reaches the transfer, and it goes with the transfer.
TEST(TransferPanelWin, ProgressWithCancel) {
  if (!kvtest::desktop_available()) GTEST_SKIP() << "no display";
  int cancels = 0;
  TransferProgress progress([&] { ++cancels; });
  progress.show(nullptr, std::string("Invio in corso · 45%"));
  HWND w = FindWindowW(L"KestrovalineTransferProgress", nullptr);
  ASSERT_TRUE(w);
  EXPECT_EQ(kvtest::window_text(GetDlgItem(w, 1)), "Invio in corso · 45%");
  progress.show(nullptr, std::string("Invio in corso · 46%"));
  EXPECT_EQ(FindWindowW(L"KestrovalineTransferProgress", nullptr), w);
  EXPECT_EQ(kvtest::window_text(GetDlgItem(w, 1)), "Invio in corso · 46%");
  SendMessageW(w, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, 2)));
  EXPECT_EQ(cancels, 1);
  progress.show(nullptr, std::nullopt);
  EXPECT_FALSE(IsWindow(w));
}

}  // namespace
}  // namespace kv
