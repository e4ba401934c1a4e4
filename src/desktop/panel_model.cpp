#include "desktop/panel_model.h"

#include <array>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/error.h"
#include "base/random.h"
#include "desktop/handover.h"
#include "state/app_state.h"
#include "state/bridge_journal.h"

namespace kv {

PanelModel::PanelModel(AppState& state, PeerNode& node, SampleSource take_sample, FileJournal* journal)
    : state_(state), node_(node), take_sample_(std::move(take_sample)), journal_(journal) {}

void PanelModel::clear_slot(DiagnosticsSlot& d) {
  d.sampling.reset();  // a sample that arrives later is lost
  d.sample_held = false;
  d.share_deadline.reset();
}

void PanelModel::start_analysis() {
  std::scoped_lock lock(state_.mu);
  if (phone_paired()) return;
  if (state_.diagnostics.share_deadline)
    journal_mcp(state_.journal, "Condivisione MCP chiusa · nuova analisi");
  clear_slot(state_.diagnostics);
  std::promise<SystemSample> promise;
  state_.diagnostics.sampling = promise.get_future();
  try {
    // Detached: it meets the panel only through the future, whose state it shares.
    std::thread([take = take_sample_, p = std::move(promise)]() mutable {
      // A sampler that fails leaves the promise unkept: the panel sees the sending side gone.
      try {
        p.set_value(take());
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error&) {
    fatal("cannot start the sampling thread");
  }
}

void PanelModel::start_share() {
  std::array<std::uint8_t, 16> random{};
  random_bytes(random);
  std::scoped_lock lock(state_.mu);
  DiagnosticsSlot& d = state_.diagnostics;
  if (phone_paired() || !d.sample_held) return;
  d.share_deadline = state_.clock.now() + share_window;
  d.share_token = panel::share_token_from(random);
  journal_mcp(state_.journal, "Riepilogo condiviso con i programmi MCP di questo computer per 60 s");
}

void PanelModel::revoke_share() {
  std::scoped_lock lock(state_.mu);
  if (phone_paired()) return;
  if (state_.diagnostics.share_deadline) journal_mcp(state_.journal, "Condivisione MCP revocata");
  clear_slot(state_.diagnostics);
}

void PanelModel::reset_bridge() {
  std::scoped_lock lock(state_.mu);
  kv::reset_bridge(state_, state_.clock.now(), bridge_end_panel);
}

panel::PanelSnapshot PanelModel::refresh() {
  std::scoped_lock lock(state_.mu);
  const Instant now = state_.clock.now();
  DiagnosticsSlot& d = state_.diagnostics;
  // The end of a share window discards the sample.
  if (d.share_deadline && now >= *d.share_deadline) {
    journal_mcp(state_.journal, "Condivisione MCP scaduta");
    clear_slot(d);
  }
  if (d.sampling && d.sampling->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    try {
      d.sample = d.sampling->get();
      d.sample_held = true;
    } catch (const std::future_error&) {  // the sampling side went away without a sample
      d.sample_held = false;
      d.share_deadline.reset();
    }
    d.sampling.reset();
  }

  panel::PanelSnapshot s;
  s.now = now;
  s.phone_paired = phone_paired();
  s.sample_held = d.sample_held;
  s.sample = d.sample;
  s.sampling = d.sampling.has_value();
  s.share_deadline = d.share_deadline;
  const BridgeState& b = state_.bridge;
  s.android_code = b.android_code;
  s.code_expiry = b.code_expiry;
  s.surface = b.surface;
  s.manual = b.manual;
  s.seen_seq = b.seen_seq;
  s.pending_claim = pending_claim_text(state_, now);
  return s;
}

std::optional<std::string> PanelModel::pending_claim() {
  std::scoped_lock lock(state_.mu);
  return pending_claim_text(state_, state_.clock.now());
}

void PanelModel::approve_claim(std::string_view code) {
  std::scoped_lock lock(state_.mu);
  kv::approve_claim(state_, state_.clock.now(), code);
}

void PanelModel::refuse_claim() {
  std::scoped_lock lock(state_.mu);
  journal_phone(state_.journal, "Condivisione rifiutata nel pannello");
}

std::int64_t PanelModel::answer_handover(std::uint64_t index, std::int64_t token) {
  std::scoped_lock lock(state_.mu);
  const DiagnosticsSlot& d = state_.diagnostics;
  ShareView view;
  view.open = share_is_open(phone_paired(), d.sample_held, d.share_deadline, state_.clock.now());
  view.token = d.share_token;
  view.sample = d.sample;
  const std::int64_t answer = kv::answer_handover(index, token, view);
  // The last of the ten fields: a whole copy has left (the reader's final token check follows).
  if (index == 10 && answer != -1)
    journal_mcp(state_.journal, "Riepilogo letto da un programma MCP · 10 valori");
  return answer;
}

}  // namespace kv
