#include "transfer/pacing.h"

#include <algorithm>
#include <optional>

namespace kv::transfer {

namespace {

std::uint64_t window_min(bool desktop) { return Pacer::chunk_size(desktop); }
std::uint64_t desktop_window_start() { return 2 * desktop_chunk; }

}  // namespace

std::uint64_t Pacer::window(bool desktop) const {
  // A desktop that opened since the last confirmation starts from a small window at once; one
  // that closed lets the file have at least the ordinary start again.
  if (desktop && !desktop_)
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(window_), desktop_window_start());
  if (!desktop && desktop_) return std::max<std::uint64_t>(static_cast<std::uint64_t>(window_), window_start);
  return std::clamp<std::uint64_t>(static_cast<std::uint64_t>(window_), window_min(desktop), window_max);
}

void Pacer::sent(std::uint64_t end, Instant now, bool desktop) {
  sent_ = std::max(sent_, end);
  on_way_.emplace_back(end, now);
  held_ = in_flight() >= window(desktop);
}

bool Pacer::confirmed(std::uint64_t bytes, Instant now, bool desktop,
                      std::optional<std::uint64_t> arrived_us) {
  if (bytes > sent_ || bytes < confirmed_) return false;
  if (desktop != desktop_) {
    window_ = static_cast<double>(window(desktop));
    desktop_ = desktop;
  }
  const std::uint64_t newly = bytes - confirmed_;
  // Grown only while the window is what holds the file back, not for a file that had less to send.
  const bool held_back = held_;
  confirmed_ = bytes;
  std::optional<Instant> left;
  while (!on_way_.empty() && on_way_.front().first <= bytes) {
    left = on_way_.front().second;
    on_way_.pop_front();
  }
  if (!left || newly == 0) return true;
  const Duration round_trip = now - *left;
  // One way by two clocks: their offset is the same in every sample and drops out of the excess.
  const Duration delay = arrived_us ? std::chrono::microseconds(*arrived_us) - *left : round_trip;
  base_ = std::min(base_, delay);
  recent_.push_back(delay);
  if (recent_.size() > delay_samples) recent_.pop_front();
  queued_ = *std::min_element(recent_.begin(), recent_.end()) - base_;
  const Duration target = desktop ? desktop_delay_target : delay_target;
  const double chunk = static_cast<double>(chunk_size(desktop));
  if (queued_ < target / 4) {
    if (held_back) window_ += static_cast<double>(newly);  // well under: doubles each round trip
  } else if (queued_ < target) {
    if (held_back) window_ += static_cast<double>(newly) * chunk / window_;  // near: a chunk each round trip
  } else if (now - last_decrease_ >= round_trip) {
    window_ /= 2;  // over: halves, once a round trip
    last_decrease_ = now;
  }
  window_ = std::clamp(window_, static_cast<double>(window_min(desktop)), static_cast<double>(window_max));
  return true;
}

}  // namespace kv::transfer
