// The bridge API as tables of steps on a test clock: every route, the expiry step and the panel's
// calls, with fake links for the session status and the input injection.
#include "web/bridge.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "state/bridge_journal.h"
#include "state/bridge_state.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// Each test owns one of these through the fixture and flips its two flags between runs, so the
// same route call can be seen with the session busy or the injection refused.
class FakeLinks final : public BridgeLinks {
 public:
  bool attempt_active = false;
  bool inject_result = true;
  std::vector<std::string> injected;
  bool session_attempt_active() override { return attempt_active; }
  // The command is recorded before the result is chosen, so `injected` lists refused commands too.
  // It is stored as a string of its own because the view is only sure to be valid during the call.
  bool inject_on_single_monitor(std::string_view command) override {
    injected.emplace_back(command);
    return inject_result;
  }
};

// The 16 random bytes of a pairing or claim code read little-endian, modulo 10^8.
TEST(BridgeCode, SixteenBytesReadLittleEndian) {
  using Draw = std::array<std::uint8_t, 16>;
  // Bytes left out of a draw are zero, so {0x0f, 0x27} is 0x270f = 9999. The cases also pin the
  // padding to eight digits, the wrap at exactly 10^8, and that the last byte of the draw still
  // counts.
  const struct {
    Draw draw;
    const char* code;
  } cases[] = {
      {{0x01}, "00000001"},
      {{0x00, 0xe1, 0xf5, 0x05}, "00000000"},  // 100,000,000
      {{0x0f, 0x27}, "00009999"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, "80344576"},  // 2^120
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "68211455"},  // 2^128 - 1
  };
  for (const auto& c : cases) EXPECT_EQ(bridge_code(c.draw), c.code) << c.code;
}

// 32 hex digits in both cases, so every accepted claim also shows that upper case is allowed in a
// claim key.
constexpr std::string_view claim_key = "0123456789abcdefABCDEF0123456789";

// One step. `op` is "pc /path" or "phone /path" for a request, "approve" (body: the code to approve,
// answer "true"/"false"), "tick", or "reset". Placeholders: key "phone" is the paired phone's key,
// "claim" the claim key above; body "$code" is the current pairing code, "$claim" the current claim
// code, "$jpeg" a fresh JPEG-shaped frame. Answer "$key" / "$code" accept a fresh key / code and
// remember it; an answer starting "jpeg|" expects the last uploaded frame with those extra headers.
struct Step {
  // Milliseconds after the fixture's t0, not after the previous step. Several steps may share a
  // time, and a later step may go back.
  int at_ms;
  std::string_view op;
  std::string_view key;
  std::string_view body;
  // Read only for requests. The approve, tick and reset steps put 0 here and it is not compared.
  int status;
  std::string_view answer;
};

// Checks the shape of a random answer that cannot be compared with a fixed text: exactly n
// characters, each one from the alphabet.
bool all_of(std::string_view s, std::size_t n, std::string_view alphabet) {
  if (s.size() != n) return false;
  for (char c : s)
    if (alphabet.find(c) == std::string_view::npos) return false;
  return true;
}

// Members are initialised in the order written: `state` takes `clock`, and `t0` reads it, so
// `clock` has to stay first. The steps never move this clock; each one hands its own time to the
// function it calls. State and remembered keys last for the whole test, so a second run() carries
// on where the first one stopped.
class Bridge : public ::testing::Test {
 protected:
  ManualClock clock;
  AppState state{clock};
  FakeLinks links;
  Instant t0 = clock.now();
  std::string phone_key, claim_code, last_frame;
  int frames_made = 0;

  void run(const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // Adds the step's index and op to any failure inside it, since the checks all sit in one()
      // and their line alone would not tell which row failed.
      SCOPED_TRACE("step " + std::to_string(i) + ": " + std::string(steps[i].op));
      one(steps[i]);
      // Only a fatal failure ends the table. one() uses EXPECT checks, so after a plain mismatch
      // the later steps still run and may fail as a consequence.
      if (HasFatalFailure()) return;
    }
  }

  void one(const Step& s) {
    Instant now = t0 + std::chrono::milliseconds(s.at_ms);
    std::string_view op = s.op;
    if (op == "tick") return tick(state, now);
    if (op == "reset") return reset_bridge(state, now, bridge_end_panel);
    std::string body(s.body);
    // Looked up when the step runs, not when the table is built, so "$code" after a rotation or a
    // reset gives the new code.
    if (body == "$code") body = state.bridge.android_code;
    if (body == "$claim") body = claim_code;
    // Handled after the "$claim" substitution, which it needs, and before the path handling,
    // because approval is a direct call from the panel and not a route.
    if (op == "approve") {
      EXPECT_EQ(std::string_view(approve_claim(state, now, body) ? "true" : "false"), s.answer);
      return;
    }
    // The running number makes each frame different, so comparing with last_frame shows that the
    // phone gets the newest upload and not an older one. last_frame changes even when the upload
    // is then refused, so a table needs an accepted upload before its next "jpeg|" answer.
    if (body == "$jpeg") body = last_frame = "\xFF\xD8 frame " + std::to_string(++frames_made) + "\xFF\xD9";
    std::string key(s.key);
    if (key == "phone") key = phone_key;
    if (key == "claim") key = claim_key;
    // The port is part of the request: the same path on the other port is another route. The path
    // keeps its leading slash, as in "pc /claim" giving "/claim".
    BridgePort port = op.starts_with("pc ") ? BridgePort::pc : BridgePort::phone;
    std::string_view path = op.substr(op.find(' ') + 1);
    HttpResponse r = route(state, links, now, port, path, key, body);
    EXPECT_EQ(r.status, s.status) << r.body;
    if (s.answer == "$key") {
      EXPECT_TRUE(all_of(r.body, 32, "0123456789abcdef")) << r.body;
      // Kept for later steps, where the key "phone" stands for it. A second "$key" answer in the
      // same test replaces it.
      phone_key = r.body;
    } else if (s.answer == "$code") {
      EXPECT_TRUE(all_of(r.body, 8, "0123456789")) << r.body;
      claim_code = r.body;
    } else if (s.answer.starts_with("jpeg|")) {
      EXPECT_EQ(r.content_type, content_type_jpeg);
      // Skips the five characters of "jpeg|". The rest must equal the extra headers exactly,
      // including their order and the final line break.
      EXPECT_EQ(r.extra_headers, s.answer.substr(5));
      EXPECT_EQ(r.body, last_frame);
    } else {
      // Every other answer, refusals included, has to be plain text without extra headers, so a
      // frame or its headers cannot slip into a refusal unnoticed.
      EXPECT_EQ(r.content_type, content_type_text);
      EXPECT_EQ(r.body, s.answer);
      EXPECT_TRUE(r.extra_headers.empty());
    }
  }

  // Fills the diagnostics slot directly, without going through whatever normally fills it. The
  // deadline counts from the fixture clock, which stays at t0, so it is t0 + 60 s whenever this is
  // called.
  void hold_shared_sample() {
    state.diagnostics.sample_held = true;
    state.diagnostics.sample.build = 19045;
    state.diagnostics.share_deadline = clock.now() + 60s;
    state.diagnostics.share_token = 7;
  }
};

// Pairs, claims `body` ("browser manual" etc.), approves and starts: the steps up to a running share.
std::vector<Step> share_steps(std::string_view claim_body, std::string_view start_op,
                              std::string_view surface) {
  // All four steps run at 0 ms, so the time limits in the calling tests count from t0. The order
  // is forced: a claim needs a paired phone, and a start needs an approved claim. The steps hold
  // views of the arguments, so callers must pass text that outlives the vector, such as literals.
  return {
      {0, "phone /pair", "", "$code", 200, "$key"},
      {0, "pc /claim", "claim", claim_body, 200, "$code"},
      {0, "approve", "", "$claim", 0, "true"},
      {0, start_op, "claim", surface, 200, "ok"},
  };
}

// Malformed guesses cost a try as well: the nine-character code, the empty body and "1", "2", "3"
// make five, so even the right code fails after them. The limit belongs to the code and ends with
// it, at 120 s and not 1 ms sooner.
TEST_F(Bridge, PairingAllowsFiveTriesPerCode) {
  run({
      {0, "pc /status", "", "", 200, "- false 0 0 none 0 0"},
      {0, "phone /pair", "", "00000000x", 403, "Rifiutato"},
      {0, "phone /pair", "", "", 403, "Rifiutato"},
      {0, "phone /pair", "", "1", 403, "Rifiutato"},
      {0, "phone /pair", "", "2", 403, "Rifiutato"},
      {0, "phone /pair", "", "3", 403, "Rifiutato"},
      {0, "phone /pair", "", "$code", 403, "Rifiutato"},  // the sixth try, right code: refused
      {119999, "tick", "", "", 0, ""},
      {119999, "phone /pair", "", "$code", 403, "Rifiutato"},
      {120000, "tick", "", "", 0, ""},  // the code rotates: five fresh tries
      {120000, "phone /pair", "", "$code", 200, "$key"},
      {120000, "pc /status", "", "", 200, "- true 0 0 none 0 0"},
      {120000, "phone /pair", "", "$code", 403, "Rifiutato"},  // already paired
  });
}

TEST_F(Bridge, CodesChangeAndPairingEndsWithoutAShare) {
  std::string first = state.bridge.android_code;
  run({{120000, "tick", "", "", 0, ""}});
  EXPECT_NE(state.bridge.android_code, first);
  // The new code gets a full 120 s from the tick that made it: 120 s + 120 s = 240 s.
  EXPECT_EQ(state.bridge.code_expiry, t0 + 240s);
  // The limit counts from the pairing at 130 s, so it ends at 430 s. The poll 1 ms earlier is
  // answered but does not extend it; only a running share would keep the phone paired.
  run({
      {130000, "phone /pair", "", "$code", 200, "$key"},
      {429999, "phone /next", "phone", "0", 200, "wait"},
      {430000, "phone /next", "phone", "0", 403, "Rifiutato"},  // 300 s after pairing: unpaired
      {430000, "pc /status", "", "", 200, "- false 0 0 none 0 0"},
  });
}

TEST_F(Bridge, PairingIsRefusedDuringAnAssistanceSession) {
  links.attempt_active = true;
  run({{0, "phone /pair", "", "$code", 403, "Rifiutato"}});
  links.attempt_active = false;
  run({{0, "phone /pair", "", "$code", 200, "$key"}});
  // The successful pairing itself counts as one try. Had the refusal counted too, this would be 2.
  EXPECT_EQ(state.bridge.attempts, 1);  // the refusal during the session cost no try
}

TEST_F(Bridge, PairingEmptiesTheDiagnosticsSlotButACodeRotationDoesNot) {
  hold_shared_sample();
  // At 120 s the sample's own deadline of 60 s has passed as well, yet sample and token stay: this
  // step touches only the pairing code.
  run({{120000, "tick", "", "", 0, ""}});
  EXPECT_TRUE(state.diagnostics.sample_held);
  EXPECT_EQ(state.diagnostics.share_token, 7u);
  run({{120000, "phone /pair", "", "$code", 200, "$key"}});
  EXPECT_FALSE(state.diagnostics.sample_held);
  EXPECT_FALSE(state.diagnostics.share_deadline);

  hold_shared_sample();  // a full reset (here the 300 s end of a pairing) empties it too
  // Paired at 120 s, so the 300 s run out at 420 s.
  run({{420000, "tick", "", "", 0, ""}});
  EXPECT_FALSE(state.diagnostics.sample_held);
}

TEST_F(Bridge, ClaimApproveAndStart) {
  // The two bad keys fail for different reasons: one has 31 digits, the other has 32 characters
  // but ends in "g". The claim body needs both a known surface and a mode. In the status line the
  // fifth field is the state of the claim for the key that asks, so a foreign key reads "none"
  // while the owner reads "pending".
  run({
      {0, "pc /claim", "claim", "browser view", 403, "Rifiutato"},  // no phone yet
      {0, "phone /pair", "", "$code", 200, "$key"},
      {0, "pc /claim", "0123456789abcdef0123456789abcde", "browser view", 403, "Rifiutato"},
      {0, "pc /claim", "0123456789abcdef0123456789abcdeg", "browser view", 403, "Rifiutato"},
      {0, "pc /claim", "claim", "browser", 403, "Rifiutato"},
      {0, "pc /claim", "claim", "tab view", 403, "Rifiutato"},
      {0, "pc /claim", "claim", "browser view", 200, "$code"},
      {0, "pc /claim", "claim", "monitor view", 403, "Rifiutato"},  // one claim at a time
      {0, "pc /status", "claim", "", 200, "- true 0 0 pending 0 0"},
      {0, "pc /status", "ffffffffffffffffffffffffffffffff", "", 200, "- true 0 0 none 0 0"},
      {0, "pc /start", "claim", "browser", 403, "Rifiutato"},  // not approved
      {0, "approve", "", "00000000", 0, "false"},
  });
  // The panel's text is the claim code followed by the surface and mode as claimed. It exists only
  // while the claim waits, so it is gone after the approval below.
  EXPECT_EQ(pending_claim_text(state, t0), claim_code + " browser view");
  // An approval works once and is bound to what was claimed: mode, surface and key must all match
  // at the start. None of the refused starts uses the claim up, as the correct one still succeeds
  // after them.
  run({
      {0, "approve", "", "$claim", 0, "true"},
      {0, "approve", "", "$claim", 0, "false"},  // already approved
      {0, "pc /status", "claim", "", 200, "- true 0 0 approved 0 0"},
      {0, "pc /manual", "claim", "browser", 403, "Rifiutato"},  // a view claim
      {0, "pc /start", "claim", "monitor", 403, "Rifiutato"},   // not its surface
      {0, "pc /start", "", "browser", 403, "Rifiutato"},        // not its key
      {0, "pc /start", "claim", "browser", 200, "ok"},
      {0, "pc /start", "claim", "browser", 403, "Rifiutato"},  // a share runs
      {0, "pc /status", "claim", "", 200, "- true browser 0 approved 0 0"},
  });
  EXPECT_FALSE(pending_claim_text(state, t0));
  EXPECT_TRUE(state.bridge.lease);
  EXPECT_EQ(state.bridge.lease->state, LeaseState::view);
}

TEST_F(Bridge, ManualClaimsNeedTheManualPathAndClaimsExpire) {
  run({
      {0, "phone /pair", "", "$code", 200, "$key"},
      {0, "pc /claim", "claim", "monitor manual", 200, "$code"},
  });
  EXPECT_EQ(pending_claim_text(state, t0 + 59999ms), claim_code + " monitor manual");
  // Asking for the text at 60 s hides the claim but does not drop it: the next table goes back to
  // 0 ms and can still approve it.
  EXPECT_FALSE(pending_claim_text(state, t0 + 60s));
  // An approved claim still runs out 60 s after it was made, since approval does not restart the
  // time. The second claim, made at 60 s, is therefore dead at 120 s, and its slot is free at once
  // for the third.
  run({
      {0, "approve", "", "$claim", 0, "true"},
      {0, "pc /start", "claim", "monitor", 403, "Rifiutato"},
      {60000, "pc /manual", "claim", "monitor", 403, "Rifiutato"},  // expired at 60 s: dropped
      {60000, "pc /status", "claim", "", 200, "- true 0 0 none 0 0"},
      {60000, "pc /claim", "claim", "monitor manual", 200, "$code"},
      {119999, "approve", "", "0", 0, "false"},
      {120000, "approve", "", "$claim", 0, "false"},  // expired while the box was open
      {120000, "pc /claim", "claim", "monitor manual", 200, "$code"},
      {120000, "approve", "", "$claim", 0, "true"},
      {120000, "pc /manual", "claim", "monitor", 200, "ok"},
  });
  ASSERT_TRUE(state.bridge.lease);
  EXPECT_EQ(state.bridge.lease->state, LeaseState::control);
  // The first grant of control in a share is epoch 1. The lapse test below sees it become 2.
  EXPECT_EQ(state.bridge.lease->epoch, 1u);
  EXPECT_EQ(state.bridge.lease->kind, SurfaceKind::monitor);
}

TEST_F(Bridge, FramesNextAndSeen) {
  run(share_steps("browser view", "pc /start", "browser"));
  // An upload has to start with FF D8 and end with FF D9, and the bare start marker is not enough.
  // The body of /next is the frame the phone already has; it is compared for equality, so "7"
  // still fetches frame 2. /seen answers "ok" to anything from the paired phone but counts a frame
  // only if it was delivered and not yet counted; "+2" reads as 2. The last two status fields are
  // totals for browser and monitor frames and outlive the share.
  run({
      {0, "phone /next", "phone", "0", 200, "wait"},  // nothing uploaded yet
      {0, "phone /seen", "phone", "0", 200, "ok"},
      {100, "pc /frame", "claim", "\x89PNG\r\n\xFF\xD9", 403, "Rifiutato"},
      {100, "pc /frame", "claim", "\xFF\xD8 truncated", 403, "Rifiutato"},
      {100, "pc /frame", "claim", "\xFF\xD8", 403, "Rifiutato"},
      {100, "pc /frame", "", "$jpeg", 403, "Rifiutato"},
      {100, "pc /frame", "claim", "$jpeg", 200, "ok"},
      {200, "phone /next", "phone", "1", 200, "wait"},  // the phone has it
      {200, "phone /next", "", "0", 403, "Rifiutato"},
      {200, "phone /next", "phone", "0", 200, "jpeg|X-Frame: 1\r\nX-Surface: browser\r\nX-Manual: false\r\n"},
      {200, "phone /seen", "phone", "2", 200, "ok"},  // not delivered: nothing counted
      {200, "phone /seen", "phone", "x", 200, "ok"},
      {200, "pc /status", "claim", "", 200, "- true browser 0 approved 0 0"},
      {200, "phone /seen", "phone", "1", 200, "ok"},
      {200, "phone /seen", "phone", "1", 200, "ok"},  // counted once
      {200, "pc /status", "claim", "", 200, "- true browser 1 approved 1 0"},
      {300, "pc /frame", "claim", "$jpeg", 200, "ok"},
      {300, "phone /next", "phone", "7", 200, "jpeg|X-Frame: 2\r\nX-Surface: browser\r\nX-Manual: false\r\n"},
      {300, "phone /seen", "phone", "+2", 200, "ok"},
      {300, "pc /status", "", "", 200, "- true browser 2 none 2 0"},
      {400, "pc /stop", "", "", 403, "Rifiutato"},
      {400, "pc /stop", "claim", "", 200, "ok"},  // a reset: the counters stay
      {400, "pc /status", "claim", "", 200, "- false 0 0 none 2 0"},
      {400, "phone /next", "phone", "0", 403, "Rifiutato"},
  });
}

TEST_F(Bridge, MonitorFramesCountApartAndLeaveResets) {
  run(share_steps("monitor manual", "pc /manual", "monitor"));
  // The frame goes to the last field, the monitor total, while the browser total stays 0. /leave
  // needs the phone's key and ends the pairing along with the share.
  run({
      {100, "pc /frame", "claim", "$jpeg", 200, "ok"},
      {100, "phone /next", "phone", "0", 200, "jpeg|X-Frame: 1\r\nX-Surface: monitor\r\nX-Manual: true\r\n"},
      {100, "phone /seen", "phone", "1", 200, "ok"},
      {100, "pc /status", "claim", "", 200, "- true monitor 1 approved 0 1"},
      {100, "phone /leave", "", "", 403, "Rifiutato"},
      {100, "phone /leave", "phone", "", 200, "ok"},
      {100, "pc /status", "claim", "", 200, "- false 0 0 none 0 1"},
  });
}

TEST_F(Bridge, InputForATabRidesOnTheNextUpload) {
  run(share_steps("browser manual", "pc /manual", "browser"));
  // An input body is a sequence number, the frame it was aimed at, and the command. Refused inputs
  // do not use up their number: 6 is answered "busy" and accepted later. Accepted numbers must
  // rise but may skip, as 5 does here. One command waits until the next upload, whose answer
  // carries it to the page if it is younger than 650 ms: queued at 200 and collected at 850 it is
  // gone, queued at 850 and collected at 1499 it arrives.
  run({
      {0, "phone /input", "phone", "1 1 click 10 20", 403, "Rifiutato"},  // no frame delivered yet
      {100, "pc /frame", "claim", "$jpeg", 200, "ok"},
      {100, "phone /next", "phone", "0", 200, "jpeg|X-Frame: 1\r\nX-Surface: browser\r\nX-Manual: true\r\n"},
      {100, "phone /input", "", "1 1 click 10 20", 403, "Rifiutato"},
      {100, "phone /input", "phone", "1 0 click 10 20", 403, "Rifiutato"},          // frame 0
      {100, "phone /input", "phone", "1 2 click 10 20", 403, "Rifiutato"},          // not delivered
      {100, "phone /input", "phone", "1 1 shortcut primary 67", 403, "Rifiutato"},  // not a plain form
      {100, "phone /input", "phone", "1 1 move 65536 0", 403, "Rifiutato"},
      {100, "phone /input", "phone", "x 1 click 10 20", 403, "Rifiutato"},
      {100, "phone /input", "phone", "1 1", 403, "Rifiutato"},
      {100, "phone /input", "phone", "1 1 text a\xC3", 403, "Rifiutato"},  // not UTF-8
      {100, "phone /input", "phone", "5 1 text a b", 200, "ok"},
      {100, "phone /input", "phone", "6 1 click 1 1", 409, "busy"},       // one command waits
      {200, "pc /frame", "claim", "$jpeg", 200, "text a b"},              // handed to the page
      {200, "phone /input", "phone", "5 1 click 1 1", 403, "Rifiutato"},  // the same seq again
      {200, "phone /input", "phone", "4 1 click 1 1", 403, "Rifiutato"},  // an older seq
      {200, "phone /input", "phone", "6 1 click 1 1", 200, "ok"},
      {850, "pc /frame", "claim", "$jpeg", 200, "ok"},  // queued 0.65 s ago: dropped silently
      {850, "phone /input", "phone", "7 1 click 2 2", 200, "ok"},
      {1499, "pc /frame", "claim", "$jpeg", 200, "click 2 2"},  // 0.649 s: still handed over
  });
  // Browser commands travel in the upload's answer and must never reach the system injection.
  EXPECT_TRUE(links.injected.empty());
}

TEST_F(Bridge, InputNeedsARecentUploadAndARecentFrame) {
  run(share_steps("browser manual", "pc /manual", "browser"));
  // Two limits apply to the picture the user acted on. The last upload may be 850 ms old but not
  // 851, and the named frame may be six behind the newest but not seven: with frame 8 stored,
  // frame 1 is refused and 2 accepted. Frame 2 was never fetched, so "delivered" means no newer
  // than the last frame delivered, here 7.
  run({
      {100, "pc /frame", "claim", "$jpeg", 200, "ok"},
      {100, "phone /next", "phone", "0", 200, "jpeg|X-Frame: 1\r\nX-Surface: browser\r\nX-Manual: true\r\n"},
      {950, "phone /input", "phone", "1 1 click 1 1", 200, "ok"},  // 0.85 s after the upload
      {1000, "pc /frame", "claim", "$jpeg", 200, "click 1 1"},
      {1851, "phone /input", "phone", "2 1 click 1 1", 403, "Rifiutato"},  // 0.851 s
      {1900, "pc /frame", "claim", "$jpeg", 200, "ok"},
      {1900, "pc /frame", "claim", "$jpeg", 200, "ok"},
      {1900, "pc /frame", "claim", "$jpeg", 200, "ok"},
      {1900, "pc /frame", "claim", "$jpeg", 200, "ok"},
      {1900, "pc /frame", "claim", "$jpeg", 200, "ok"},  // frame 7: frame 1 is six behind
      {1900, "phone /next", "phone", "1", 200, "jpeg|X-Frame: 7\r\nX-Surface: browser\r\nX-Manual: true\r\n"},
      {1900, "phone /input", "phone", "2 1 click 1 1", 200, "ok"},
      {2000, "pc /frame", "claim", "$jpeg", 200, "click 1 1"},  // frame 8: frame 1 is seven behind
      {2000, "phone /input", "phone", "3 1 click 1 1", 403, "Rifiutato"},
      {2000, "phone /input", "phone", "3 2 click 1 1", 200, "ok"},
  });
}

TEST_F(Bridge, InputForAMonitorIsInjectedAtOnce) {
  run(share_steps("monitor manual", "pc /manual", "monitor"));
  // Two commands at the same instant both succeed, since nothing waits for an upload and so
  // nothing is "busy".
  run({
      {100, "pc /frame", "claim", "$jpeg", 200, "ok"},
      {100, "phone /next", "phone", "0", 200, "jpeg|X-Frame: 1\r\nX-Surface: monitor\r\nX-Manual: true\r\n"},
      {100, "phone /input", "phone", "1 1 drag 0 0 65535 65535", 200, "ok"},
      {100, "phone /input", "phone", "2 1 key Enter", 200, "ok"},
  });
  // The sequence and frame numbers are stripped; only the command text is passed on, in order.
  EXPECT_EQ(links.injected, (std::vector<std::string>{"drag 0 0 65535 65535", "key Enter"}));
  // A failed injection has to reach the phone as a refusal and must not fall back to the queue for
  // the page, which the plain "ok" of the next upload shows.
  links.inject_result = false;  // two monitors, say
  run({
      {100, "phone /input", "phone", "3 1 click 0 0", 403, "Rifiutato"},
      {200, "pc /frame", "claim", "$jpeg", 200, "ok"},  // nothing was queued for the page
  });
}

TEST_F(Bridge, ViewSharesTakeNoInput) {
  run(share_steps("browser view", "pc /start", "browser"));
  // Frame and sequence number would be valid in a manual share, so the refusal comes from the view
  // mode alone.
  run({
      {100, "pc /frame", "claim", "$jpeg", 200, "ok"},
      {100, "phone /next", "phone", "0", 200, "jpeg|X-Frame: 1\r\nX-Surface: browser\r\nX-Manual: false\r\n"},
      {100, "phone /input", "phone", "1 1 click 1 1", 403, "Rifiutato"},
  });
}

TEST_F(Bridge, ControlLapsesAfterThreeSecondsWithoutAPollAndTheShareEndsAtEight) {
  run(share_steps("browser manual", "pc /manual", "browser"));
  // The page keeps uploading every 500 ms; the phone polls until 1 s, then falls silent.
  std::vector<Step> steps = {
      {500, "pc /frame", "claim", "$jpeg", 200, "ok"},
      {1000, "phone /next", "phone", "0", 200, "jpeg|X-Frame: 1\r\nX-Surface: browser\r\nX-Manual: true\r\n"},
  };
  // These six uploads are frames 2 to 7, so the input at 3500 naming frame 1 is just within the
  // limit of six. The upload at 3999 is frame 8 and the one at 4000 is frame 9, the number
  // expected below.
  for (int t = 1000; t <= 3500; t += 500) steps.push_back({t, "pc /frame", "claim", "$jpeg", 200, "ok"});
  steps.push_back({3500, "phone /input", "phone", "1 1 click 1 1", 200, "ok"});  // 2.5 s since the poll
  steps.push_back({3999, "pc /frame", "claim", "$jpeg", 200, "click 1 1"});
  steps.push_back({4000, "tick", "", "", 0, ""});  // 3 s: control lapses
  steps.push_back({4000, "pc /frame", "claim", "$jpeg", 200, "ok"});
  steps.push_back({4000, "phone /next", "phone", "0", 200,
                   "jpeg|X-Frame: 9\r\nX-Surface: browser\r\nX-Manual: false\r\n"});
  steps.push_back({4000, "phone /input", "phone", "2 9 click 1 1", 403, "Rifiutato"});  // never given back
  run(steps);
  ASSERT_TRUE(state.bridge.lease);
  // Losing control raises the epoch from 1 to 2, while the lease goes on as a view share.
  EXPECT_EQ(state.bridge.lease->epoch, 2u);
  EXPECT_EQ(state.bridge.lease->state, LeaseState::view);

  // Silent again from 4 s: at 12 s the share ends, though the page still uploads.
  steps.clear();
  // Uploads continue so that the limit on missing uploads cannot end the share first. The last
  // poll was at 4 s, and 4 + 8 = 12 s.
  for (int t = 4500; t <= 11500; t += 500) steps.push_back({t, "pc /frame", "claim", "$jpeg", 200, "ok"});
  steps.push_back({11999, "tick", "", "", 0, ""});
  run(steps);
  ASSERT_TRUE(state.bridge.lease);
  std::string code = state.bridge.android_code;
  run({
      {12000, "tick", "", "", 0, ""},
      {12000, "pc /status", "claim", "", 200, "- false 0 0 none 0 0"},
  });
  EXPECT_FALSE(state.bridge.lease);
  // The end of a share is a full reset, so the pairing code is replaced too.
  EXPECT_NE(state.bridge.android_code, code);
}

TEST_F(Bridge, TheShareEndsThreeSecondsAfterTheLastUpload) {
  run(share_steps("monitor view", "pc /start", "monitor"));
  std::vector<Step> steps = {{1000, "pc /frame", "claim", "$jpeg", 200, "ok"}};
  // Polling every 100 ms keeps the phone's own limits away, leaving the missing upload as the only
  // reason to end: 1 s + 3 s = 4 s. "1" names the stored frame, so each poll only waits.
  for (int t = 1000; t < 4000; t += 100) steps.push_back({t, "phone /next", "phone", "1", 200, "wait"});
  steps.push_back({3999, "tick", "", "", 0, ""});
  run(steps);
  EXPECT_TRUE(state.bridge.lease);
  // No tick comes first: a request must apply the time limits itself before it answers, or this
  // poll would still get "wait".
  run({
      {4000, "phone /next", "phone", "1", 403, "Rifiutato"},  // the route's own expiry step resets
      {4000, "pc /status", "claim", "", 200, "- false 0 0 none 0 0"},
  });
}

TEST_F(Bridge, AClockThatGoesBackEndsTheShare) {
  run(share_steps("browser view", "pc /start", "browser"));
  // One millisecond backwards is enough. Ages measured against a later time would make no sense,
  // so the whole share and the pairing are dropped.
  run({
      {1000, "pc /frame", "claim", "$jpeg", 200, "ok"},
      {999, "tick", "", "", 0, ""},
      {999, "pc /status", "", "", 200, "- false 0 0 none 0 0"},
  });
}

TEST_F(Bridge, ResetKeepsOnlyTheCounters) {
  run(share_steps("monitor view", "pc /start", "monitor"));
  hold_shared_sample();
  run({
      {100, "pc /frame", "claim", "$jpeg", 200, "ok"},
      {100, "phone /next", "phone", "0", 200, "jpeg|X-Frame: 1\r\nX-Surface: monitor\r\nX-Manual: false\r\n"},
      {100, "phone /seen", "phone", "1", 200, "ok"},
      {100, "reset", "", "", 0, ""},
      {100, "pc /status", "claim", "", 200, "- false 0 0 none 0 1"},
      {100, "phone /next", "phone", "0", 403, "Rifiutato"},
  });
  // The stored picture has to go, and numbering starts again at 0, so the first frame of a later
  // share is 1. The code's 120 s run from the reset at 100 ms, and the try spent on pairing is
  // forgotten.
  EXPECT_TRUE(state.bridge.frame.empty());
  EXPECT_EQ(state.bridge.frame_seq, 0u);
  EXPECT_EQ(state.bridge.code_expiry, t0 + 100ms + 120s);
  EXPECT_EQ(state.bridge.attempts, 0);
  EXPECT_FALSE(state.diagnostics.sample_held);
}

TEST_F(Bridge, UnknownRoutesAndPortsAreRefused) {
  // Paths match exactly, with case and any query text included, and only on their own port. The
  // last step guards the unpaired state: an empty key must not match a phone key that has not been
  // set.
  run({
      {0, "phone /status", "", "", 403, "Rifiutato"},
      {0, "pc /pair", "", "$code", 403, "Rifiutato"},
      {0, "pc /next", "", "0", 403, "Rifiutato"},
      {0, "phone /claim", "claim", "browser view", 403, "Rifiutato"},
      {0, "pc /Status", "", "", 403, "Rifiutato"},
      {0, "pc /status?x", "", "", 403, "Rifiutato"},
      {0, "phone /next", "", "0", 403, "Rifiutato"},  // no phone paired, empty key
  });
  // The right code sent to the wrong port is refused before it reaches the pairing step, so it
  // costs no try.
  EXPECT_EQ(state.bridge.attempts, 0);
}

}  // namespace
}  // namespace kv
