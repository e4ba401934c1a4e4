#include "state/app_state.h"

#include <chrono>
#include <utility>

namespace kv {
namespace {

using namespace std::chrono_literals;

constexpr auto upload_silence_end = 3s;  // no upload: the share ends

void reset(AppState& state, Instant now, bool keep_diagnostics) {
  BridgeState fresh = fresh_bridge_state(now);
  fresh.tab_frames_seen = state.bridge.tab_frames_seen;
  fresh.monitor_frames_seen = state.bridge.monitor_frames_seen;
  state.bridge = std::move(fresh);
  if (!keep_diagnostics) state.diagnostics = DiagnosticsSlot{};
}

}  // namespace

AppState::AppState(Clock& c) : bridge(fresh_bridge_state(c.now())), clock(c) {}

void expire_bridge(AppState& state, Instant now) {
  BridgeState& b = state.bridge;
  if (b.lease) {
    update_lease(*b.lease, now);
    if (b.lease->state == LeaseState::ended || now - b.last_activity >= upload_silence_end)
      reset(state, now, false);
    return;
  }
  if (b.claim && now >= b.claim->expiry) b.claim.reset();
  if (now >= b.code_expiry) reset(state, now, !b.phone_key.has_value());  // a code rotation keeps diagnostics
}

void reset_bridge(AppState& state, Instant now) { reset(state, now, false); }

std::optional<std::string> pending_claim_text(const AppState& state, Instant now) {
  const auto& c = state.bridge.claim;
  if (!c || c->approved || now >= c->expiry) return std::nullopt;
  return c->code + ' ' + c->surface + ' ' + (c->manual ? "manual" : "view");
}

bool approve_claim(AppState& state, Instant now, std::string_view code) {
  expire_bridge(state, now);
  BridgeState& b = state.bridge;
  if (!b.claim || b.claim->approved || b.claim->code != code || !b.phone_key || b.lease) return false;
  b.claim->approved = true;
  return true;
}

}  // namespace kv
