/*
 * Answers two tools from a sample obtained through a callback, and packages them as a server
 * profile for the stdio loop. The profile's dispatcher leads every tool call back to
 * run_diagnostics_tool, which keeps nothing between calls.
 */
#include "mcp/diagnostics_tools.h"

#include <utility>

#include "mcp/stdio.h"
#include "words/words.h"

namespace kv {

ToolOutcome run_diagnostics_tool(std::string_view tool_name, const FetchSharedSample& fetch,
                                 const SummaryText& summary) {
  // Asked on every call: a share that ended since the last call must be seen now.
  const std::optional<SystemSample> sample = fetch();
  // A missing sample is a valid answer to a status question, so it is not flagged as an error; for
  // assist_summary it is.
  if (tool_name == "assist_status")
    return {false, std::string(sample ? summary_available_text : summary_not_shared_text)};
  if (tool_name == "assist_summary") {
    if (!sample) return {true, std::string(summary_not_shared_text)};
    return {false, summary(*sample)};
  }
  return {true, std::string(words::invalid)};
}

ServerProfile diagnostics_profile(FetchSharedSample fetch, SummaryText summary) {
  ServerProfile p;
  p.server_name = "kestro_diagnostics";
  p.open_world = false;
  p.tools = {
      {"assist_status",
       "Disponibilit\u00e0 del riepilogo Windows autorizzato nel pannello locale. Nessuna raccolta.", true},
      {"assist_summary",
       "Legge solo il campione autorizzato di CPU, RAM, spazio Windows, uptime, build e stato del servizio "
       "di stampa. Non avvia scansioni.",
       true},
  };
  // The lambda takes ownership of both callables, so they live as long as the dispatcher that
  // calls them.
  p.dispatcher = [fetch = std::move(fetch), summary = std::move(summary)](std::string_view name) {
    return run_diagnostics_tool(name, fetch, summary);
  };
  return p;
}

int run_diagnostics_mcp(FetchSharedSample fetch_shared_sample, SummaryText summary_text) {
  return run_mcp_stdio(diagnostics_profile(std::move(fetch_shared_sample), std::move(summary_text)));
}

}  // namespace kv
