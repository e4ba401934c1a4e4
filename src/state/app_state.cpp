/*
 * Retires the phone bridge's shares, claims and codes as time passes or on request, and handles
 * the panel's approval of a claim. Timed and requested ends of a share go through one local reset,
 * which journals what was running and then swaps in a fresh bridge state. Approval runs the expiry
 * step first, so it judges the state as it stands at `now`.
 */
#include "state/app_state.h"

#include <chrono>
#include <utility>

#include "state/bridge_journal.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

constexpr auto upload_silence_end = 3s;  // no upload: the share ends

// `keep_diagnostics` is true on one path, a code running out with no phone paired, so a new code
// leaves the panel's sample and MCP share alone.
void reset(AppState& state, Instant now, bool keep_diagnostics, std::string_view why) {
  const BridgeState& b = state.bridge;
  // The journal lines come first because they read the counters and keys that the replacement
  // below clears.
  if (b.lease)
    journal_phone(state.journal, "Condivisione terminata · " + std::string(why) + " · " +
                                     std::to_string(b.seen_seq) + " immagini mostrate · " +
                                     std::to_string(b.inputs_accepted) + " input");
  if (b.phone_key) journal_phone(state.journal, "Abbinamento terminato · " + std::string(why));
  if (!keep_diagnostics && state.diagnostics.share_deadline)
    journal_mcp(state.journal, "Condivisione MCP chiusa · " + std::string(why));
  BridgeState fresh = fresh_bridge_state(now);
  fresh.tab_frames_seen = state.bridge.tab_frames_seen;
  fresh.monitor_frames_seen = state.bridge.monitor_frames_seen;
  state.bridge = std::move(fresh);
  if (!keep_diagnostics) state.diagnostics = DiagnosticsSlot{};
}

}  // namespace

AppState::AppState(Clock& c, Journal& j) : bridge(fresh_bridge_state(c.now())), clock(c), journal(j) {}

void expire_bridge(AppState& state, Instant now) {
  BridgeState& b = state.bridge;
  if (b.lease) {
    update_lease(*b.lease, now);
    if (b.lease->state == LeaseState::ended)
      reset(state, now, false, bridge_end_no_poll);
    else if (now - b.last_activity >= upload_silence_end)
      reset(state, now, false, bridge_end_no_upload);
    // While a lease is held, neither claim nor code expiry is looked at, so a long share outlives
    // its code.
    return;
  }
  if (b.claim && now >= b.claim->expiry) {
    journal_phone(state.journal, "Richiesta di condivisione scaduta");
    b.claim.reset();
  }
  // A code rotation keeps diagnostics.
  if (now >= b.code_expiry) reset(state, now, !b.phone_key.has_value(), bridge_end_no_share);
}

void reset_bridge(AppState& state, Instant now, std::string_view why) { reset(state, now, false, why); }

std::optional<std::string> pending_claim_text(const AppState& state, Instant now) {
  const auto& c = state.bridge.claim;
  // The state is const here, so a claim past its expiry may still be stored; the time test hides
  // it.
  if (!c || c->approved || now >= c->expiry) return std::nullopt;
  return c->code + ' ' + c->surface + ' ' + (c->manual ? "manual" : "view");
}

bool approve_claim(AppState& state, Instant now, std::string_view code) {
  expire_bridge(state, now);
  BridgeState& b = state.bridge;
  // A second approval of the same claim returns false, as does one whose claim the expiry step has
  // just dropped.
  if (!b.claim || b.claim->approved || b.claim->code != code || !b.phone_key || b.lease) return false;
  b.claim->approved = true;
  journal_phone(state.journal, "Condivisione autorizzata nel pannello");
  return true;
}

}  // namespace kv
