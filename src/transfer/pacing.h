// How much of a file may be on its way to the receiver. The receiver confirms what it has and when
// the last of it arrived by its own clock ("T {id} GOT {bytes} {us}"); the sender keeps the bytes
// sent and not yet confirmed within a window, and holds the chunks' own queueing delay under a
// target: the way there (arrival by the receiver's clock less departure by this one) beyond the
// shortest seen, so that the confirmations' own wait on the way back (behind the frames of a
// desktop this computer views) does not count. Without the time, the round trip counts. Beside a remote
// desktop the target is a few tens of milliseconds and the chunks are small, so that a frame, its
// acknowledgement or an input never waits behind more than that much of the file, and a frame on the link
// (which delays the chunks behind it) makes the file back off; without one the target only bounds how much of
// the file queues ahead of a CANCEL.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "transfer/transfer_wire.h"

namespace kv::transfer {

inline constexpr std::size_t desktop_chunk = 4000;  // 16 ms at 2 Mbit/s
inline constexpr Duration desktop_delay_target = std::chrono::milliseconds(20);
inline constexpr Duration delay_target = std::chrono::milliseconds(200);
inline constexpr std::uint64_t window_start = 256 * 1024;
inline constexpr std::uint64_t window_max = 16u << 20;
// The queue is the least delay of this many newest chunks: a receiver that reads in bursts (the
// sharing side reads between the 32,000-byte pieces of a frame it sends, so at most eight chunks
// of 4,000 come in one) delays the first chunks of a burst, not the link.
inline constexpr std::size_t delay_samples = 16;

class Pacer {
 public:
  // The bytes of the next chunk.
  static std::size_t chunk_size(bool desktop) { return desktop ? desktop_chunk : wire::chunk_max; }
  // Whether another chunk may go now.
  bool may_send(bool desktop) const { return in_flight() < window(desktop); }
  // A chunk ending at `end` (bytes of the file) left now.
  void sent(std::uint64_t end, Instant now, bool desktop);
  // The receiver's GOT, with the receiver's time of arrival when it gave one: false for a count
  // beyond what was sent or below what it confirmed before.
  bool confirmed(std::uint64_t bytes, Instant now, bool desktop,
                 std::optional<std::uint64_t> arrived_us = {});

  std::uint64_t in_flight() const { return sent_ - confirmed_; }
  std::uint64_t window(bool desktop) const;
  // The newest delay beyond the shortest seen (for the tests).
  Duration queued() const { return queued_; }

 private:
  std::deque<std::pair<std::uint64_t, Instant>> on_way_;  // each chunk's end and when it left
  std::uint64_t sent_ = 0, confirmed_ = 0;
  double window_ = window_start;
  bool desktop_ = false;  // the mode the window was last set in
  bool held_ = false;     // the last chunk filled the window: it is what holds the file back
  Duration base_ = Duration::max(), queued_{};
  std::deque<Duration> recent_;  // the newest delays: the least of them is the queue's

  Instant last_decrease_{};
};

}  // namespace kv::transfer
