#include "web/bridge.h"

#include <chrono>

#include "base/random.h"
#include "base/utf8.h"
#include "screen/input.h"
#include "state/bridge_journal.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

constexpr auto paired_wait = 300s;  // a paired phone waiting for a share
constexpr auto claim_validity = 60s;
constexpr auto input_upload_window = 850ms;  // input needs an upload at most this old
constexpr auto tab_input_freshness = 650ms;  // a queued tab command older than this is dropped
constexpr std::uint8_t pairing_tries = 5;
constexpr std::uint64_t input_frame_window = 6;  // input may act on one of the last seven frames

std::string new_phone_key() { return u128_to_hex32(random_u128_le()); }

bool is_hex32(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool key_matches(const std::optional<std::string>& expected, std::string_view key) {
  return expected && *expected == key;
}

bool claim_key_matches(const BridgeState& b, std::string_view key) { return b.claim && b.claim->key == key; }

HttpResponse ok() { return text_response("ok"); }

HttpResponse route_pair(AppState& state, BridgeLinks& links, Instant now, std::string_view body) {
  BridgeState& b = state.bridge;
  if (links.session_attempt_active()) return refusal();
  if (b.phone_key || b.attempts >= pairing_tries) return refusal();
  ++b.attempts;  // counted before the comparison: five tries per code in all
  if (body != b.android_code) {
    // At most five lines per code, so a flood of guesses cannot push older events out.
    journal_phone(state.journal, "Abbinamento rifiutato · codice errato (tentativo " +
                                     std::to_string(b.attempts) + " di " + std::to_string(pairing_tries) +
                                     ")");
    return refusal();
  }
  b.phone_key = new_phone_key();
  journal_phone(state.journal, "Abbinamento riuscito");
  if (state.diagnostics.share_deadline)
    journal_mcp(state.journal, "Condivisione MCP chiusa · telefono abbinato");
  state.diagnostics = DiagnosticsSlot{};  // a summary shared with MCP is withdrawn while a phone is paired
  b.code_expiry = now + paired_wait;
  return text_response(*b.phone_key);
}

HttpResponse route_next(BridgeState& b, Instant now, std::string_view body) {
  if (b.lease) heartbeat(*b.lease, now);
  if (b.frame.empty() || body == std::to_string(b.frame_seq)) return text_response("wait");
  b.delivered_seq = b.frame_seq;
  bool control = b.manual && b.lease && b.lease->state == LeaseState::control;
  HttpResponse r{200, content_type_jpeg, {}, b.frame};  // the one copy of the frame
  r.extra_headers = "X-Frame: " + std::to_string(b.frame_seq) + "\r\nX-Surface: " + b.surface +
                    "\r\nX-Manual: " + (control ? "true" : "false") + "\r\n";
  return r;
}

HttpResponse route_seen(BridgeState& b, std::string_view body) {
  if (!b.lease) return refusal();
  auto n = u64_parse_decimal(body);
  if (n && *n == b.delivered_seq && *n > b.seen_seq) {
    b.seen_seq = *n;
    if (b.surface == "monitor")
      ++b.monitor_frames_seen;
    else
      ++b.tab_frames_seen;
  }
  return ok();
}

HttpResponse route_input(BridgeState& b, BridgeLinks& links, Instant now, std::string_view body) {
  if (!b.manual) return refusal();
  if (!is_valid_utf8(body)) return refusal();
  std::size_t sp1 = body.find(' ');
  if (sp1 == std::string_view::npos) return refusal();
  std::size_t sp2 = body.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return refusal();
  auto seq = u64_parse_decimal(body.substr(0, sp1));
  auto frame = u64_parse_decimal(body.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view command = body.substr(sp2 + 1);
  if (!seq || !frame) return refusal();
  if (*frame < 1 || *frame > b.delivered_seq) return refusal();
  if (b.frame_seq > *frame && b.frame_seq - *frame > input_frame_window) return refusal();
  if (now - b.last_activity > input_upload_window) return refusal();
  if (b.pending_input) return text_response("busy", 409);  // the phone page retries
  if (!parse_input(command) || !b.lease) return refusal();
  ShareLease& lease = *b.lease;
  update_lease(lease, now);
  if (lease.state != LeaseState::control) return refusal();
  if (lease.input_seen && *seq <= lease.last_input_seq) return refusal();
  lease.input_seen = true;
  lease.last_input_seq = *seq;
  if (lease.kind == SurfaceKind::tab) {
    b.pending_input = PendingInput{std::string(command), now};
  } else if (!links.inject_on_single_monitor(command)) {
    return refusal();
  }
  ++b.inputs_accepted;
  return ok();
}

HttpResponse route_status(const BridgeState& b, std::string_view key) {
  const char* phase = "none";
  if (claim_key_matches(b, key)) phase = b.claim->approved ? "approved" : "pending";
  std::string s = "- ";
  s += b.phone_key ? "true" : "false";
  s += ' ';
  s += b.surface.empty() ? std::string("0") : b.surface;
  s += ' ' + std::to_string(b.seen_seq) + ' ' + phase + ' ' + std::to_string(b.tab_frames_seen) + ' ' +
       std::to_string(b.monitor_frames_seen);
  return text_response(std::move(s));
}

HttpResponse route_claim(AppState& state, Instant now, std::string_view key, std::string_view body) {
  BridgeState& b = state.bridge;
  if (!b.phone_key || b.lease || b.claim) return refusal();
  if (!is_hex32(key)) return refusal();
  std::string_view surface, mode;
  if (body == "browser view" || body == "browser manual" || body == "monitor view" ||
      body == "monitor manual") {
    surface = body.substr(0, 7);
    mode = body.substr(8);
  } else {
    return refusal();
  }
  b.claim = ShareClaim{std::string(key),     new_bridge_code(), std::string(surface),
                       now + claim_validity, mode == "manual",  false};
  journal_phone(state.journal,
                "Chrome chiede di condividere · " + share_kind_text(surface, mode == "manual"));
  return text_response(b.claim->code);
}

HttpResponse route_start(AppState& state, Instant now, bool manual_path, std::string_view key,
                         std::string_view body) {
  BridgeState& b = state.bridge;
  if (!b.claim || !b.claim->approved || b.claim->key != key || body != b.claim->surface ||
      b.claim->manual != manual_path)
    return refusal();
  if (!b.phone_key || b.lease) return refusal();
  if (body != "browser" && body != "monitor") return refusal();
  b.surface = std::string(body);
  b.manual = manual_path;
  ShareLease lease;
  lease.kind = body == "monitor" ? SurfaceKind::monitor : SurfaceKind::tab;
  lease.id = random_u128_le();
  lease.manual = manual_path;
  lease.heartbeat = lease.last_update = now;
  if (manual_path) {  // control is granted at once
    lease.epoch = 1;
    lease.state = LeaseState::control;
  }
  b.lease = lease;
  b.last_activity = now;
  journal_phone(state.journal, "Condivisione avviata · " + share_kind_text(body, manual_path));
  return ok();
}

bool is_jpeg_shaped(std::string_view body) {
  return body.size() >= 2 && body.starts_with("\xFF\xD8") && body.ends_with("\xFF\xD9");
}

HttpResponse route_frame(BridgeState& b, Instant now, std::string_view key, std::string body) {
  if (!b.claim || !b.claim->approved || b.claim->key != key || !b.lease || !is_jpeg_shaped(body))
    return refusal();
  b.last_activity = now;
  b.frame = std::move(body);
  ++b.frame_seq;
  std::optional<PendingInput> pending = std::move(b.pending_input);
  b.pending_input.reset();
  if (pending && now - pending->since < tab_input_freshness && b.lease->state == LeaseState::control)
    return text_response(std::move(pending->command));
  return ok();
}

}  // namespace

void tick(AppState& state, Instant now) { expire_bridge(state, now); }

HttpResponse route(AppState& state, BridgeLinks& links, Instant now, BridgePort port, std::string_view path,
                   std::string_view key, std::string body) {
  expire_bridge(state, now);
  BridgeState& b = state.bridge;
  if (port == BridgePort::phone) {
    if (path == "/pair") return route_pair(state, links, now, body);
    bool known = path == "/next" || path == "/seen" || path == "/input" || path == "/leave";
    if (!known) return refusal();
    if (!key_matches(b.phone_key, key)) return refusal();
    if (path == "/input") return route_input(b, links, now, body);
    if (path == "/next") return route_next(b, now, body);
    if (path == "/seen") return route_seen(b, body);
    reset_bridge(state, now, bridge_end_leave);
    return ok();
  }
  if (path == "/status") return route_status(b, key);
  if (path == "/claim") return route_claim(state, now, key, body);
  if (path == "/start" || path == "/manual") return route_start(state, now, path == "/manual", key, body);
  if (path == "/frame") return route_frame(b, now, key, std::move(body));
  if (path == "/stop") {
    if (!claim_key_matches(b, key)) return refusal();
    reset_bridge(state, now, bridge_end_stop);
    return ok();
  }
  return refusal();
}

}  // namespace kv
