// AppState: the GUI instance's shared record behind one lock: the diagnostics slot of the panel,
// then the web bridge, with the steps on it that several faces of the instance share. It sits
// below the bridge and the panel, which both hold it. Lock order: AppState, then SessionStatus, then a
// ScreenSession; nobody holds this lock while waiting for the network or the user.
#pragma once
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/journal.h"
#include "desk/system_sample.h"
#include "state/bridge_state.h"

namespace kv {

// The panel's sample and its MCP share window. The bridge never reads it; pairing a phone and a
// full bridge reset empty it.
struct DiagnosticsSlot {
  bool sample_held = false;  // a sample is held for display and sharing
  SystemSample sample;       // meaningful only with sample_held
  // An analysis in progress: the receiving end of a promise kept by the sampling thread (never a
  // std::async future, whose destructor would wait for the sample under the lock).
  std::optional<std::future<SystemSample>> sampling;
  std::optional<Instant> share_deadline;  // end of the current MCP share window
  std::uint64_t share_token = 0;          // token of the current share window
};

class AppState {
 public:
  // A fresh bridge state (new pairing code valid 120 s from clock.now()) and an empty slot.
  // `clock` must outlive the state; the bridge, the tick and the panel all read time from it.
  // `journal` gets the bridge's and the MCP share's events and must outlive the state.
  explicit AppState(Clock& clock, Journal& journal = null_journal());
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  std::mutex mu;                // the AppState lock: guards diagnostics and bridge
  DiagnosticsSlot diagnostics;  // guarded by mu
  BridgeState bridge;           // guarded by mu
  Clock& clock;                 // set once; not guarded
  Journal& journal;             // set once; safe from any thread
};

// The steps on the bridge's part of the state that the bridge and the panel share. Each runs with
// the AppState lock held by the caller and takes the time as an argument.

// The expiry step: a share whose lease ended or whose uploads stopped 3 s ago ends, an expired
// claim goes, an expired code is replaced.
void expire_bridge(AppState& state, Instant now);

// "{code} {surface} {mode}" (mode "view" or "manual") for a claim that exists, is not approved and
// has not expired; nothing otherwise.
std::optional<std::string> pending_claim_text(const AppState& state, Instant now);

// The panel's consent: runs the expiry step, then approves the pending claim whose code equals
// `code` while a phone is paired and no share runs. False (and nothing changed) otherwise.
bool approve_claim(AppState& state, Instant now, std::string_view code);

// A fresh bridge state at `now` (new code), the frame counters carried over, the diagnostics slot
// emptied. Also the panel's "Termina". The journal gets the end of a pairing or a share, and of an
// MCP share, for the reason given.
void reset_bridge(AppState& state, Instant now, std::string_view why);

}  // namespace kv
