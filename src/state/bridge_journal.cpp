/*
 * Prefixes bridge and MCP events for the journal and words a share's kind; a surface other than
 * "monitor" reads as a Chrome tab.
 */
#include "state/bridge_journal.h"

namespace kv {

void journal_phone(Journal& j, std::string_view what) { j.record("telefono · " + std::string(what)); }

void journal_mcp(Journal& j, std::string_view what) { j.record("MCP · " + std::string(what)); }

std::string share_kind_text(std::string_view surface, bool manual) {
  return std::string(surface == "monitor" ? "monitor" : "scheda di Chrome") + " · " +
         (manual ? "controllo" : "sola visione");
}

}  // namespace kv
