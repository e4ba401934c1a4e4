// The journal's item in the panel's system menu (the title bar's menu, so the panel's own layout
// stays as it is): it opens the journal in the system's viewer for text files.
#pragma once
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace kv {

inline constexpr std::string_view journal_menu_text = "Diario delle sessioni…";
inline constexpr std::string_view journal_unavailable_text =
    "Il diario delle sessioni non è disponibile: la cartella del programma non è utilizzabile.";
// A system command identifier: below 0xF000, with the low four bits clear as Windows wants.
inline constexpr UINT journal_menu_command = 0x0210;

void add_journal_menu_item(HWND panel);
bool is_journal_menu_command(WPARAM wp);
// Opens `file` in the system's viewer, or says that there is no journal to show.
void open_journal(HWND panel, const std::optional<std::string>& file);

}  // namespace kv
