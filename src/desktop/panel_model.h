// What the panel's window does to the program's state, without Win32: the diagnostics slot's
// buttons and timer steps under the AppState lock, the bridge calls of the panel, the session
// commands and the hand-over answer. The window procedure calls these and applies the results.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/journal_file.h"
#include "desk/system_sample.h"
#include "desktop/panel.h"
#include "peer/peer.h"
#include "state/app_state.h"

namespace kv {

class PanelModel {
 public:
  using SampleSource = std::function<SystemSample()>;

  // All must outlive the model. `take_sample` runs on a sampling thread of its own. `journal` is
  // the file the system menu opens (none: the item says the journal cannot be kept).
  PanelModel(AppState& state, PeerNode& node, SampleSource take_sample, FileJournal* journal = nullptr);

  // "Analizza PC": drops any held sample, share and earlier analysis, and samples on a detached
  // thread. Nothing while a phone is paired.
  void start_analysis();
  // "Condividi MCP · 60 s": opens a 60 s share of the held sample with a new token. Nothing
  // without a held sample or while a phone is paired.
  void start_share();
  // "Revoca": drops the sample, the share and any analysis. Nothing while a phone is paired.
  void revoke_share();
  // "Termina": a fresh bridge state (new code, phone unpaired) and an empty slot.
  void reset_bridge();

  // The timer's diagnostics steps (share expiry, collecting a finished analysis), then a copy of
  // everything the refresh shows except the session lines.
  panel::PanelSnapshot refresh();
  std::optional<std::string> pending_claim();
  void approve_claim(std::string_view code);  // the bridge decides whether it still counts
  void refuse_claim();                        // the person said No: only the journal hears of it

  // The journal's file for the system's text viewer, made when still missing; nothing when there is
  // no journal or its place fails the checks.
  std::optional<std::string> journal_to_open() {
    if (!journal_ || !journal_->ready_to_read()) return std::nullopt;
    return journal_->path();
  }

  // The answer to one hand-over message.
  std::int64_t answer_handover(std::uint64_t index, std::int64_t token);

  std::string run_command(std::string_view command) { return node_.run_command(command); }
  // Windows is ending the user's session (log-off, shutdown) and may end the process without
  // another message: the open session ends now, with its end lines.
  void end_before_exit() { node_.end_before_exit(Millis{1500}); }
  SessionDisplay session_display() { return node_.status().session_display(); }
  bool session_attempt_active() { return node_.status().session_attempt_active(); }
  bool session_connected() { return node_.status().lock()->connected; }

 private:
  bool phone_paired() const { return state_.bridge.phone_key.has_value(); }  // under state_.mu
  static void clear_slot(DiagnosticsSlot& d);

  AppState& state_;
  PeerNode& node_;
  SampleSource take_sample_;
  FileJournal* journal_;
};

constexpr std::chrono::seconds share_window{60};

}  // namespace kv
