// The session loop, the same on both computers: sends what is queued, keeps the link alive,
// watches the limits, answers requests (with local consent) and judges answers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/u128.h"
#include "channel/channel.h"

namespace kv {

class PeerNode;

enum class Route { direct, relay };

constexpr std::string_view text_direct_session = "Diretto · sessione cifrata di 15 minuti";
constexpr std::string_view text_relay_session = "Relay principale · sessione cifrata di 15 minuti";

constexpr std::int64_t session_limit_s = 899;  // more than this since the attempt began: end
constexpr std::int64_t silence_limit_s = 14;   // more than this since the last line: end
constexpr std::int64_t ping_interval_s = 2;    // more than this since the last PING: send one
constexpr Millis wait_with_screen{15};         // keeps frames and input flowing
constexpr Millis wait_idle{120};

// Why a session loop ended: the attempt stopped being current here (ended or replaced), the 15
// minutes, silence from the other computer, its end of the channel, an invalid line from it, or a
// failure of the link itself.
enum class LoopEnd { replaced, time_limit, silence, closed_by_other, invalid_line, link_failed };
// The first three are ordinary ends; the others close the link.
constexpr bool is_ordinary_end(LoopEnd e) {
  return e == LoopEnd::replaced || e == LoopEnd::time_limit || e == LoopEnd::silence;
}

// Until the session ends. The channel is closed in every case.
LoopEnd run_session_loop(PeerNode& node, u128 id, SecureChannel& channel, Route route, Instant started_at);

struct ScreenLine {
  u128 id = 0;
  std::string_view payload;
};
// The text after "D ": a decimal identity (optional leading '+', at most 128 bits), one blank, the
// payload. Nothing when the line breaks those rules.
std::optional<ScreenLine> parse_screen_line(std::string_view rest);
// "D {id} {payload}", the id in decimal.
std::string screen_line(u128 id, std::string_view payload);

}  // namespace kv
