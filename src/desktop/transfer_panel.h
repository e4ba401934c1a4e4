// The panel's side of files and texts: the three items of its system menu and the texts of the
// small progress window (its layout stays as it is). Portable; transfer_panel_win.cpp draws them.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kv::panel {

inline constexpr std::string_view text_send_file_item = "Invia file…";
inline constexpr std::string_view text_ask_file_item = "Chiedi un file…";
inline constexpr std::string_view text_send_text_item = "Invia testo…";
inline constexpr std::string_view text_pick_file_title = "Scegli il file da inviare al computer abbinato";
inline constexpr std::string_view text_progress_title = "Kestrovaline · Trasferimento";
inline constexpr std::string_view text_progress_cancel = "Annulla";
inline constexpr std::string_view text_no_clipboard_text = "Gli appunti non contengono testo da inviare.";
inline constexpr std::string_view text_clipboard_too_long =
    "Il testo negli appunti supera 64 KiB: non può essere inviato.";

// What the progress window shows for a TRANSFER_STATUS reply; nothing once no transfer is under way
// (the window then closes): "Invio in corso · 45% · 12.345 di 27.000 byte", "Ricezione in corso · …",
// "In attesa della risposta…".
std::optional<std::string> transfer_progress_text(std::string_view status);

// The confirmation of the sender before a text of the clipboard goes: its size and first lines.
std::string send_text_confirmation(std::string_view text);

// Why a transfer command was not started, for its reply word; nothing for PENDING.
std::optional<std::string> transfer_refusal_text(std::string_view reply);

}  // namespace kv::panel
