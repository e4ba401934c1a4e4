/*
 * Draws pairing codes, builds fresh bridge states and moves a share's lease forward in time. A
 * poll goes through update_lease before it is recorded, so a late one cannot revive an ended
 * lease.
 */
#include "state/bridge_state.h"

#include <array>
#include <chrono>
#include <limits>

#include "base/random.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

constexpr auto code_validity = 120s;     // an unused pairing code
constexpr auto poll_silence_lapse = 3s;  // no phone poll: control lapses
constexpr auto poll_silence_end = 8s;    // no phone poll: the share ends

}  // namespace

std::string bridge_code(std::span<const std::uint8_t, 16> draw) {
  // The remainder is below 10^8 and so has at most 8 digits, which keeps the padding count from
  // going negative: 4217 gives "00004217".
  std::string s = std::to_string(static_cast<unsigned>(u128_from_le(draw) % 100000000u));
  return std::string(8 - s.size(), '0') + s;
}

std::string new_bridge_code() {
  std::array<std::uint8_t, 16> draw{};
  random_bytes(draw);
  return bridge_code(draw);
}

BridgeState fresh_bridge_state(Instant now) {
  BridgeState b;
  b.android_code = new_bridge_code();
  b.code_expiry = now + code_validity;
  b.last_activity = now;
  return b;
}

void update_lease(ShareLease& lease, Instant now) {
  if (lease.state == LeaseState::ended) return;
  // The end is tested before the lapse. With the last poll at 10 s, control drops to view at 13 s
  // and the lease ends at 18 s.
  if (now < lease.last_update || now - lease.heartbeat >= poll_silence_end) {
    lease.state = LeaseState::ended;
    return;
  }
  lease.last_update = now;
  if (lease.state == LeaseState::control && now - lease.heartbeat >= poll_silence_lapse) {
    // A lapsed grant is never given back during the share.
    if (lease.epoch == std::numeric_limits<std::uint64_t>::max()) {
      // Wrapping to 0 would repeat an old epoch, so the share ends instead.
      lease.state = LeaseState::ended;
      return;
    }
    ++lease.epoch;
    lease.state = LeaseState::view;
    lease.input_seen = false;
  }
}

void heartbeat(ShareLease& lease, Instant now) {
  update_lease(lease, now);
  if (lease.state != LeaseState::ended) lease.heartbeat = now;
}

}  // namespace kv
