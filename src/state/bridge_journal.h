// The journal lines of the phone bridge and of the panel's MCP share: the pairing, Chrome's share
// requests and the panel's answer, each share with what it showed and why it ended. Never a code
// or a key. Lines begin "telefono" or "MCP".
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/journal.h"

namespace kv {

// Why a pairing or a share ended.
inline constexpr std::string_view bridge_end_panel = "Termina nel pannello";
inline constexpr std::string_view bridge_end_leave = "il telefono si è scollegato";
inline constexpr std::string_view bridge_end_stop = "fermata da Chrome";
inline constexpr std::string_view bridge_end_no_poll = "il telefono non risponde";
inline constexpr std::string_view bridge_end_no_upload = "Chrome non invia più immagini";
inline constexpr std::string_view bridge_end_no_share = "nessuna condivisione entro 5 minuti";

void journal_phone(Journal& j, std::string_view what);
void journal_mcp(Journal& j, std::string_view what);

// "scheda" or "monitor" and "sola visione" or "controllo", from the bridge's words.
std::string share_kind_text(std::string_view surface, bool manual);

}  // namespace kv
