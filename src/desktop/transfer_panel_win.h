// The panel's items for files and texts (its system menu, enabled while a session is connected)
// and the progress window with its Cancel. Windows build only.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desk/person_desk.h"

namespace kv {

// System command identifiers: below 0xF000, the low four bits clear, apart from the journal's.
inline constexpr UINT send_file_menu_command = 0x0220;
inline constexpr UINT ask_file_menu_command = 0x0230;
inline constexpr UINT send_text_menu_command = 0x0240;

void add_transfer_menu_items(HWND panel);
void enable_transfer_menu_items(HWND panel, bool connected);

// A transfer menu command: the command line to run (SEND_FILE with the picked file, ASK_FILE,
// SEND_TEXT with the clipboard's text after the sender's Yes), or nothing when it is not one of
// them or the person gave it up. `person` asks and warns, its boxes and dialogs over `panel`.
std::optional<std::string> transfer_menu_command_line(HWND panel, WPARAM wp, PersonDesk& person,
                                                      bool* handled);
// Tells the person why a command did not start, for its reply.
void show_transfer_reply(HWND panel, const std::string& reply);

// The small window beside the panel while a transfer is under way: its text and "Annulla".
class TransferProgress {
 public:
  explicit TransferProgress(std::function<void()> cancel);
  ~TransferProgress();
  // Shows `text` (made when missing); nothing closes it.
  void show(HWND owner, const std::optional<std::string>& text);

 private:
  struct Window;
  std::function<void()> cancel_;
  std::unique_ptr<Window> window_;
};

}  // namespace kv
