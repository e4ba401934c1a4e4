#include "screen/frame_ladder.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// A step down lands on the first rung predicted to take at most this share of the budget, so
// that the next frame is not over again by a few milliseconds of noise.
constexpr double down_share = 0.9;
// Sizes this far apart let the window's frames tell the round trip from the rate: any one step of
// the ladder gives it.
constexpr double spread_for_fit = 1.15;
// Frames on one rung before a ladder that could not yet tell the round trip from the rate (its
// frames all of one size) tries the rung above once, to learn it: a probe too slow steps back down
// at once.
constexpr int frames_before_probe = 3;

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }
Duration from_seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(s, 0.0)));
}

}  // namespace

// Before the round trip is told from the rate, the budget takes the shortest round for it (an
// upper bound): with 0 instead, a link whose round trip alone is near the wire budget (150 ms one
// way) could never climb to the frames it carries.
Duration FrameLadder::round_budget() const {
  return std::min((fitted_ ? rtt_ : shortest_round()) + wire_budget, round_limit);
}

Duration FrameLadder::shortest_round() const {
  if (window_.empty()) return rtt_;
  return from_seconds(std::min_element(window_.begin(), window_.end(), [](const Sample& a, const Sample& b) {
                        return a.seconds < b.seconds;
                      })->seconds);
}

Duration FrameLadder::tolerated(std::size_t rung) const {
  return rung >= rung_rate_floor ? round_limit : round_budget();
}

// A frame's round is the round trip plus bytes / rate. Frames of different sizes give both by a
// least-squares line; frames all of one size only bound the round trip from above (by the shortest
// round); the rate last fitted then gives the smallest frame's wire time. Before any fit the round
// trip is taken as 0: the budget is then at its smallest and the ladder errs towards smaller frames.
void FrameLadder::estimate_round_trip() {
  double min_s = window_.front().seconds, min_b = window_.front().bytes, max_b = min_b;
  double sb = 0, ss = 0;
  for (const Sample& x : window_) {
    min_s = std::min(min_s, x.seconds);
    min_b = std::min(min_b, x.bytes);
    max_b = std::max(max_b, x.bytes);
    sb += x.bytes;
    ss += x.seconds;
  }
  // Without sizes to fit, the rate last fitted gives the smallest frame's wire time.
  double rtt = rate_ > 0 ? std::clamp(min_s - min_b / rate_, 0.0, min_s) : std::min(seconds(rtt_), min_s);
  if (window_.size() >= 2 && max_b >= spread_for_fit * min_b) {
    const double n = static_cast<double>(window_.size()), mb = sb / n, ms = ss / n;
    double cov = 0, var = 0;
    for (const Sample& x : window_) {
      cov += (x.bytes - mb) * (x.seconds - ms);
      var += (x.bytes - mb) * (x.bytes - mb);
    }
    if (cov > 0) {
      rate_ = var / cov;
      rtt = std::clamp(ms - mb / rate_, 0.0, min_s);
      fitted_ = true;
    }
  }
  rtt_ = from_seconds(rtt);
}

// The round of a frame at rung `to`, from one at `from` that took `elapsed`: the round trip, and
// the wire time scaled by the rungs' relative sizes.
Duration FrameLadder::predicted(std::size_t from, Duration elapsed, std::size_t to) const {
  const double wire = std::max(seconds(elapsed - rtt_), 0.0);
  return rtt_ + from_seconds(wire * rung_weight[to] / rung_weight[from]);
}

void FrameLadder::settle() {
  if (starting_) return;
  lowest_ = std::max(lowest_.value_or(rung_top), rung_);
}

bool FrameLadder::window_spread() const {
  if (window_.empty()) return false;
  const auto [lo, hi] = std::minmax_element(
      window_.begin(), window_.end(), [](const Sample& a, const Sample& b) { return a.bytes < b.bytes; });
  return hi->bytes >= spread_for_fit * lo->bytes;
}

void FrameLadder::on_acknowledged(std::size_t bytes, std::size_t rung, Duration elapsed) {
  if (rung >= frame_rungs.size()) return;
  // The session's first frame also pays for the connection's slow start (several round trips on
  // a long link), and a step up's first frame may pay for the window's growth (decide): they
  // decide, but stay out of the estimate.
  const bool first_of_rung = stepped_up_ && rung == rung_;
  if (acknowledged_++ > 0 && !first_of_rung) {
    window_.push_back({static_cast<double>(bytes), seconds(elapsed)});
    while (window_.size() > ladder_window) window_.pop_front();
    estimate_round_trip();
  }
  if (rung != rung_) return;  // captured before the last change
  // The start ends at the latest once a window of frames has been seen (a window's growth not
  // counted).
  if (!first_of_rung && ++frames_ >= static_cast<int>(ladder_window)) starting_ = false;
  const std::size_t before = rung_;
  decide(elapsed);
  same_ = rung_ == before ? same_ + 1 : 0;
  if (!fitted_ && same_ >= frames_before_probe && rung_ > rung_top && !window_.empty() && !window_spread()) {
    --rung_;
    same_ = 0;
    good_ = 0;
  }
  stepped_up_ = rung_ < before;
  settle();
}

void FrameLadder::decide(Duration elapsed) {
  // The first frame of a larger rung may take one round trip more than the next ones: the
  // connection's window grows to the frame's size on the way (TCP widens it only while a window's
  // worth is sent; a stop-and-wait sender of smaller frames never needed it). Over a long round
  // trip that one frame alone would otherwise step down again at once, and the climb never end:
  // it may take that round trip more, the round trip bounded from above by the shortest round
  // until it is told from the rate. The next frame at the rung is judged as every other.
  Duration limit = tolerated(rung_);
  if (stepped_up_) limit += fitted_ ? rtt_ : shortest_round();
  if (elapsed > limit) {
    // Too long: down at once, as far as the prediction says (at least one rung).
    // Past rung 6 only when it is predicted over the round limit itself: the rungs below cost text.
    std::size_t to = std::min(rung_ + 1, rung_floor);
    const auto over = [&](std::size_t r) {
      const double share = r == rung_rate_floor ? 1.0 : down_share;
      return seconds(predicted(rung_, elapsed, r)) > share * seconds(tolerated(r));
    };
    while (to < rung_floor && over(to)) ++to;
    // Before the fit, a step down is part of finding the link.
    if (fitted_) starting_ = false;
    rung_ = to;
    good_ = 0;
    return;
  }
  if (rung_ == rung_top) {
    starting_ = false;
    return;
  }
  if (stepped_up_) return;  // the next frame at this rung tells whether it fits, and the rung above
  const bool fits_above =
      seconds(predicted(rung_, elapsed, rung_ - 1)) <= up_share * seconds(tolerated(rung_ - 1));
  good_ = fits_above ? good_ + 1 : 0;
  if (fits_above && (starting_ || good_ >= frames_before_up)) {
    // Up to the top, the link is found: a slow frame from now on is the link slowing.
    if (--rung_ == rung_top) starting_ = false;
    good_ = 0;
  } else if (!fits_above && fitted_) {
    starting_ = false;
  }
}

}  // namespace kv
