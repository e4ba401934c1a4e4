// The web bridge's state (held in AppState, guarded by its lock): the pairing code, the phone's
// key, the PC page's share claim, the share in progress and the latest frame.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/clock.h"
#include "base/u128.h"

namespace kv {

// The bridge's two loopback ports, fixed because the phone app and the PC page are told them.
constexpr std::uint16_t bridge_pc_port = 39380;     // Chrome on this computer
constexpr std::uint16_t bridge_phone_port = 39381;  // the phone over adb reverse

enum class LeaseState { view, control, ended };
enum class SurfaceKind { tab, monitor };

// The PC page's request to share, approved in the panel.
struct ShareClaim {
  std::string key;      // the 32 hex digits the page sent, as sent
  std::string code;     // 8 decimal digits, compared by the user with the panel's dialog
  std::string surface;  // "browser" or "monitor"
  Instant expiry{};     // claim time + 60 s
  bool manual = false;
  bool approved = false;
};

// The share in progress.
struct ShareLease {
  SurfaceKind kind = SurfaceKind::tab;
  u128 id = 0;
  std::uint64_t epoch = 0;  // grows with every grant of control and every lapse
  bool manual = false;
  LeaseState state = LeaseState::view;
  Instant heartbeat{};    // the phone's last frame poll
  Instant last_update{};  // the last lease update
  bool input_seen = false;
  std::uint64_t last_input_seq = 0;  // last accepted input sequence number in the current grant
};

// An input command for a shared tab, waiting to ride on the answer to the next frame upload.
struct PendingInput {
  std::string command;
  Instant since{};
};

struct BridgeState {
  std::string android_code;              // 8 decimal digits shown by the panel
  Instant code_expiry{};                 // end of the code; after pairing, end of the 300 s wait
  std::uint8_t attempts = 0;             // pairing attempts with the current code
  std::optional<std::string> phone_key;  // 32 lower-case hex digits given to the paired phone
  std::optional<ShareClaim> claim;
  std::optional<ShareLease> lease;
  std::string surface;              // "browser", "monitor", or empty before the first share
  bool manual = false;              // the current share was started with control
  std::string frame;                // latest uploaded JPEG; empty before the first upload
  std::uint64_t frame_seq = 0;      // number of the latest uploaded frame
  std::uint64_t delivered_seq = 0;  // latest frame handed to the phone
  std::uint64_t seen_seq = 0;       // highest frame the phone acknowledged
  Instant last_activity{};          // last share start or accepted upload
  std::optional<PendingInput> pending_input;
  std::uint64_t inputs_accepted = 0;  // inputs of the phone taken in the current share
  std::uint64_t tab_frames_seen = 0;  // acknowledged frames since start, per kind of surface
  std::uint64_t monitor_frames_seen = 0;
};

// A pairing code or a claim's code: a draw of 16 random bytes read little-endian, modulo 10^8,
// as 8 decimal digits.
std::string bridge_code(std::span<const std::uint8_t, 16> draw);
std::string new_bridge_code();  // bridge_code of a draw from the system random source

// A fresh state at `now`: a new code valid 120 s, nothing paired, claimed or shared, counters 0.
BridgeState fresh_bridge_state(Instant now);

// The lease at `now`: it ends 8 s after the phone's last poll (or when the clock went back), and a
// grant of control lapses to view 3 s after it, with a new epoch.
void update_lease(ShareLease& lease, Instant now);
// A frame poll of the phone: update_lease, then the poll time, unless the lease ended.
void heartbeat(ShareLease& lease, Instant now);

}  // namespace kv
