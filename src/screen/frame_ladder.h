// The sharing side's choice of the next capture's scale and quality, from what its own frames
// took: the bytes of each frame and the time from its header to its acknowledgement. A frame's
// round (header to acknowledgement) is the link's round trip plus its time on the wire; the
// ladder keeps it within a budget so that input, which names the frame it was typed over, stays
// inside the other side's 1.5-second age limit, and the frame rate up.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "base/clock.h"

namespace kv {

// One rung: the picture at num/den of the full capture size, encoded at one quality. The top rung
// is the full frame at quality 73 (46 when that is over the size limit), exactly as without a
// ladder.
struct FrameRung {
  int num = 1, den = 1;
  int quality = 73;
};

// From the top down. Each rung's frames are about 0.6-0.8 of the one above on a busy desktop
// (`rung_weight`, measured on bench/screens/busy_desktop.png), so one step never more than about
// doubles a frame. Rung 6, 5/8 of the full size at quality 15, is the lowest the frame rate asks
// for and still shows small text (title bars, menus) readably. The last rung, half the size at
// quality 12, is only for long round trips on very slow lines, where rung 6's frames (35 KB on
// the bench desktop) would make input too old (`round_limit`): text of an ordinary window stays
// readable there, the smallest text (title bars) no longer.
inline constexpr std::array<FrameRung, 8> frame_rungs{{
    {1, 1, 73},
    {1, 1, 45},
    {7, 8, 35},
    {3, 4, 30},
    {3, 4, 20},
    {5, 8, 20},
    {5, 8, 15},
    {1, 2, 12},
}};
inline constexpr std::array<double, frame_rungs.size()> rung_weight{1.0,  0.65, 0.42, 0.30,
                                                                    0.24, 0.18, 0.15, 0.085};
inline constexpr std::size_t rung_top = 0;
inline constexpr std::size_t rung_floor = frame_rungs.size() - 1;
// The lowest rung the wire budget leads to; below it only the round limit (the input age) does.
inline constexpr std::size_t rung_rate_floor = 6;
// The first frames start in the middle: small enough that a first frame cannot approach the 6-s
// body limit on a 0.5 Mbit/s link, and three steps from the top on a fast one.
inline constexpr std::size_t rung_start = 3;

// A frame's round may take its time on the wire (at most `wire_budget`) on top of the round trip,
// and never more than `round_limit` in all: input typed over a frame reaches the sharing side
// between one and two rounds after the frame was posted, plus the frame's wait for its turn (up to
// a capture period, 200 ms); with rounds of 650 ms that stays within the 1.5-s input age limit
// (2 x 650 ms + 200 ms). On long round trips the wire's share thus shrinks (650 ms - round trip).
// 300 ms on the wire keeps 2.5-3 frames/s on short links. Below `rung_rate_floor` the wire budget
// no longer counts: a frame steps down there only when its round is over the round limit, since
// the lower rung costs readability and only the input age needs it.
inline constexpr Duration wire_budget = std::chrono::milliseconds(300);
inline constexpr Duration round_limit = std::chrono::milliseconds(650);
// Up one rung only when the rung above is predicted to take at most this share of the budget, for
// `frames_before_up` frames in a row (while starting, one): the gap to the step-down threshold
// (the whole budget) keeps the ladder from oscillating between two rungs.
inline constexpr double up_share = 0.85;
inline constexpr int frames_before_up = 3;
inline constexpr std::size_t ladder_window = 12;  // the newest frames the link estimate uses

class FrameLadder {
 public:
  // The rung of the next capture.
  std::size_t rung() const { return rung_; }
  // The lowest (largest index) rung settled on so far; the climb of the start is not counted.
  // Nothing while still climbing.
  std::optional<std::size_t> lowest() const { return lowest_; }
  // The link's round trip as estimated so far: 0 until frames of two sizes have told it from the
  // rate (so the budget starts at its smallest), then never above the shortest round.
  Duration round_trip() const { return rtt_; }
  // The longest round a frame may take (above `rung_rate_floor`).
  Duration round_budget() const;
  // The longest round tolerated for a frame at `rung`: the budget, or from `rung_rate_floor` down
  // the round limit.
  Duration tolerated(std::size_t rung) const;

  // Frame of `bytes`, captured at `rung`, acknowledged `elapsed` after its header was sent. Frames
  // of an earlier rung still in the pipeline only inform the estimate.
  void on_acknowledged(std::size_t bytes, std::size_t rung, Duration elapsed);

 private:
  void estimate_round_trip();
  Duration shortest_round() const;
  bool window_spread() const;
  void decide(Duration elapsed);
  Duration predicted(std::size_t from, Duration elapsed, std::size_t to) const;
  void settle();

  std::size_t rung_ = rung_start;
  std::optional<std::size_t> lowest_;
  bool starting_ = true;     // finding the link: one good frame a step up, until the estimate is fitted
  bool fitted_ = false;      // the round trip has been told from the rate
  int good_ = 0;             // frames in a row that would fit the rung above
  int same_ = 0;             // frames in a row that left the rung as it was
  int frames_ = 0;           // frames decided on so far
  int acknowledged_ = 0;     // frames acknowledged so far, of any rung
  bool stepped_up_ = false;  // the last decision moved up: its first frame is still to come
  Duration rtt_{0};
  double rate_ = 0;  // bytes per second, as last fitted (0: not yet)
  struct Sample {
    double bytes, seconds;
  };
  std::deque<Sample> window_;
};

}  // namespace kv
