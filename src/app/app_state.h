// AppState: the GUI instance's shared record behind one lock: the diagnostics slot of the panel,
// then the web bridge. Lock order: AppState, then SessionStatus, then a ScreenSession; nobody holds
// this lock while waiting for the network or the user.
#pragma once
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "diagnostics/system_sample.h"
#include "web/bridge_state.h"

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
  explicit AppState(Clock& clock);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  std::mutex mu;                // the AppState lock: guards diagnostics and bridge
  DiagnosticsSlot diagnostics;  // guarded by mu
  BridgeState bridge;           // guarded by mu
  Clock& clock;                 // set once; not guarded
};

}  // namespace kv
