// The web bridge without the panel, for the browser tests: AppState, both listeners with their
// workers and the tick, on 127.0.0.1:39380 and :39381 (run it in a network namespace of the test's
// own). Prints "READY" once it serves, answers one line per command on standard input, and stops
// when standard input ends.
//
//   status          CODE {code} VALID {s} PAIRED {true|false} SURFACE {surface|0} MANUAL {true|false}
//                   SEEN {seen_seq} FRAME {frame_seq}
//   claim           the pending claim as the panel sees it ("{code} {surface} {mode}"), or NONE
//   approve [code]  the panel's Yes (for the pending claim's code when none is given): APPROVED or REFUSED
//   reset           the panel's "Termina": OK
//   session on|off  an assistance session attempt is (not) under way: OK
//
// `--ports PC PHONE` binds other ports (0: ephemeral) and prints "PORTS {pc} {phone}" before READY.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/bridge_links.h"
#include "app/console.h"
#include "base/clock.h"
#include "base/utf8.h"
#include "desk/desk.h"
#include "host_desk.h"
#include "peer/session_status.h"
#include "state/app_state.h"
#include "state/bridge_journal.h"
#include "web/bridge.h"
#include "web/web_server.h"

namespace {

std::string answer(kv::AppState& state, kv::SessionStatus& status, std::string_view line) {
  auto words = kv::split_ascii_words(line);
  if (words.empty()) return "UNKNOWN";
  kv::Instant now = state.clock.now();
  if (words[0] == "session" && words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
    status.lock()->attempt_active = words[1] == "on";
    return "OK";
  }
  std::scoped_lock lock(state.mu);
  const kv::BridgeState& b = state.bridge;
  if (words[0] == "status") {
    auto valid = kv::whole_seconds(now, b.code_expiry);
    return "CODE " + b.android_code + " VALID " + std::to_string(valid) + " PAIRED " +
           (b.phone_key ? "true" : "false") + " SURFACE " + (b.surface.empty() ? "0" : b.surface) +
           " MANUAL " + (b.manual ? "true" : "false") + " SEEN " + std::to_string(b.seen_seq) + " FRAME " +
           std::to_string(b.frame_seq);
  }
  if (words[0] == "claim") return kv::pending_claim_text(state, now).value_or("NONE");
  if (words[0] == "approve") {
    std::string code;
    if (words.size() > 1) {
      code = std::string(words[1]);
    } else if (auto pending = kv::pending_claim_text(state, now)) {
      code = pending->substr(0, pending->find(' '));
    }
    return kv::approve_claim(state, now, code) ? "APPROVED" : "REFUSED";
  }
  if (words[0] == "reset") {
    kv::reset_bridge(state, now, kv::bridge_end_panel);
    return "OK";
  }
  return "UNKNOWN";
}

}  // namespace

int main(int argc, char** argv) {
  kv::WebPorts ports;
  bool print_ports = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ports" && i + 2 < argc) {
      ports.pc = static_cast<std::uint16_t>(std::atoi(argv[++i]));
      ports.phone = static_cast<std::uint16_t>(std::atoi(argv[++i]));
      print_ports = true;
    } else {
      std::fprintf(stderr, "bridge_host: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  kv::RefusingDesk refusing;
  kv::Desk* desk = real_desk() ? real_desk() : &refusing;
  kv::SessionStatus status(kv::system_clock());
  kv::DeskBridgeLinks links(*desk, status);
  kv::AppState state(kv::system_clock());
  auto server = kv::WebServer::bind(state, links, ports);
  if (!server) {
    std::fprintf(stderr, "bridge_host: %s\n", server.error().describe().c_str());
    return 1;
  }
  (*server)->start();
  if (print_ports)
    kv::write_stdout("PORTS " + std::to_string((*server)->pc_port()) + " " +
                     std::to_string((*server)->phone_port()) + "\n");
  kv::write_stdout("READY\n");
  for (;;) {
    std::string line = kv::read_stdin_line(4096);
    if (line.empty()) break;
    kv::write_stdout(answer(state, status, kv::trim_ascii(line)) + "\n");
  }
  return 0;
}
