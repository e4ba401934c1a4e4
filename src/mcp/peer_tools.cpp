#include "mcp/peer_tools.h"

#include <array>
#include <utility>

#include "mcp/stdio.h"
#include "words/words.h"

namespace kv {
namespace {

struct PeerTool {
  std::string_view name;
  bool read_only;
  std::string_view word;
  std::string_view description;
};

constexpr std::array<PeerTool, 6> peer_tool_table = {{
    {"peer_check", true, words::check,
     "Verifica il collegamento al computer abbinato. Leggi poi peer_result."},
    {"peer_summary", false, words::summary,
     "Richiedi anteprima e consenso sul computer abbinato. Leggi poi peer_result."},
    {"peer_power", false, words::power,
     "Richiedi livello batteria Windows o campione CPU Mac autorizzato. Leggi poi peer_result."},
    {"peer_print_start", false, words::print,
     "Solo su richiesta esplicita, proponi avvio del servizio di stampa. Possibile ripresa di lavori in "
     "attesa."},
    {"peer_result", true, words::result, "Leggi lo stato o l\u2019ultimo esito della sessione attiva."},
    {"peer_disconnect", false, words::stop,
     "Chiudi la sessione. Le azioni gi\u00e0 autorizzate possono essere in corso."},
}};

}  // namespace

std::string_view peer_command_word(std::string_view tool_name) {
  for (const PeerTool& t : peer_tool_table)
    if (t.name == tool_name) return t.word;
  return {};
}

bool is_peer_failure_reply(std::string_view reply) {
  return word_in(reply, word_tool_failure) || reply.starts_with("Apri ");
}

ToolOutcome run_peer_tool(std::string_view tool_name, const SendLocalCommand& send) {
  const std::string_view word = peer_command_word(tool_name);
  if (word.empty()) return {true, std::string(words::invalid)};
  auto reply = send(word);
  std::string text = reply ? std::move(*reply) : std::string(peer_unreachable_text);
  const bool is_error = is_peer_failure_reply(text);
  return {is_error, std::move(text)};
}

ServerProfile peer_profile(SendLocalCommand send) {
  ServerProfile p;
  p.server_name = "kestro_peer";
  p.open_world = true;
  for (const PeerTool& t : peer_tool_table)
    p.tools.push_back({std::string(t.name), std::string(t.description), t.read_only});
  p.dispatcher = [send = std::move(send)](std::string_view name) { return run_peer_tool(name, send); };
  return p;
}

int run_peer_mcp(SendLocalCommand send_local_command) {
  return run_mcp_stdio(peer_profile(std::move(send_local_command)));
}

}  // namespace kv
