// The kestro_diagnostics tool server: reads only the sample the user shared from the running panel,
// fetched afresh at every call; never samples the system itself.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desk/system_sample.h"
#include "mcp/mcp_protocol.h"

namespace kv {

// The shared sample of the running panel, or nothing (no panel, foreign panel, no answer, no share).
using FetchSharedSample = std::function<std::optional<SystemSample>()>;
// The multi-line summary text of a sample.
using SummaryText = std::function<std::string(const SystemSample&)>;

inline constexpr std::string_view summary_available_text = "Riepilogo autorizzato disponibile.";
inline constexpr std::string_view summary_not_shared_text =
    "Nessun riepilogo condiviso. Nel pannello Windows scegli Analizza PC, verifica i dati e premi "
    "Condividi MCP.";

ToolOutcome run_diagnostics_tool(std::string_view tool_name, const FetchSharedSample& fetch,
                                 const SummaryText& summary);

ServerProfile diagnostics_profile(FetchSharedSample fetch, SummaryText summary);

// The --mcp mode on standard input and output; the process exit status.
int run_diagnostics_mcp(FetchSharedSample fetch_shared_sample, SummaryText summary_text);

}  // namespace kv
