// The frame ladder's decisions from measured rounds: links of the rates and delays people have,
// modelled as round = round trip + bytes / rate with frame sizes measured on a busy desktop (not
// the ladder's own size weights), and single decisions.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "screen/frame_ladder.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// The JPEG bytes of each rung for bench/screens/busy_desktop.png at 1,600 x 900 (the last one from
// its measured share of the rung above, 0.569, on the same picture).
constexpr std::array<double, frame_rungs.size()> busy_bytes{240701, 155800, 100183, 72241,
                                                            57978,  42784,  36533,  20780};

struct Link {
  double rtt_s = 0.05;
  double mbit = 100;
  double first_extra_s = 0;   // the first frame's extra time: the connection's slow start
  bool window_grows = false;  // the first frame after a step up takes a round trip more (TCP)
  double round(std::size_t rung, double size_factor = 1) const {
    return rtt_s + busy_bytes[rung] * size_factor * 8 / (mbit * 1e6);
  }
};

Duration secs(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }

// Frames acknowledged one after another on `link`; the rung of each frame.
std::vector<std::size_t> run(FrameLadder& ladder, const Link& link, int frames, double size_factor = 1) {
  std::vector<std::size_t> rungs;
  for (int i = 0; i < frames; ++i) {
    const std::size_t r = ladder.rung();
    const bool up = !rungs.empty() && r < rungs.back();
    rungs.push_back(r);
    const double extra = (i == 0 ? link.first_extra_s : 0) + (up && link.window_grows ? link.rtt_s : 0);
    ladder.on_acknowledged(static_cast<std::size_t>(busy_bytes[r] * size_factor), r,
                           secs(link.round(r, size_factor) + extra));
  }
  return rungs;
}

TEST(FrameLadder, SettlesOnTheLargestRungTheLinkCarriesWithinTheBudget) {
  struct Case {
    Link link;
    std::size_t settled;
  };
  const std::vector<Case> cases = {
      {{0.05, 100}, rung_top},
      {{0.30, 100}, rung_top},
      {{0.05, 10}, rung_top},
      {{0.30, 10}, rung_top},  // 0.49 s a round, within 650 ms
      // 0.26 s at the start rung: within the first budget, the rung above not predicted to fit,
      // so a probe up tells the round trip, and the climb follows.
      {{0.20, 10}, rung_top},
      // The first frame took three round trips (TCP's slow start on a fresh connection).
      {{0.30, 100, 0.6}, rung_top},
      {{0.30, 10, 0.6}, rung_top},
      // Each step up's first frame a round trip longer, as TCP widens its window: still the top.
      {{0.30, 10, 0.6, true}, rung_top},
      {{0.05, 10, 0.1, true}, rung_top},
      {{0.30, 2, 0.6, true}, 5},
      {{0.05, 2}, 4},
      {{0.30, 2}, 5},
      {{0.05, 1}, rung_rate_floor},
      {{0.30, 1}, rung_rate_floor},
      // 0.63 s a round at rung 6: over the budget, within the round limit.
      {{0.05, 0.5}, rung_rate_floor},
      // 0.88 s at rung 6: only the last rung keeps input young enough.
      {{0.30, 0.5}, rung_floor},
  };
  for (const auto& c : cases) {
    FrameLadder ladder;
    const auto rungs = run(ladder, c.link, 60);
    const std::string what = std::to_string(c.link.rtt_s) + " s, " + std::to_string(c.link.mbit) + " Mbit/s";
    // Settled within the first 15 frames (25 when each step up costs a round trip more), and no
    // oscillation afterwards.
    for (std::size_t i = c.link.window_grows ? 25 : 15; i < rungs.size(); ++i)
      ASSERT_EQ(rungs[i], c.settled) << what << " frame " << i;
    EXPECT_EQ(ladder.lowest(), c.settled) << what;
    // The settled rung fits what its rung tolerates (from rung 6 down the round limit alone),
    // unless it is the floor; the rung above would not.
    const auto budget = [&](std::size_t r) {
      return r >= rung_rate_floor ? 0.65 : std::min(c.link.rtt_s + 0.3, 0.65);
    };
    if (c.settled != rung_floor) {
      EXPECT_LE(c.link.round(c.settled), budget(c.settled)) << what;
    }
    if (c.settled != rung_top) {
      EXPECT_GT(c.link.round(c.settled - 1), 0.85 * budget(c.settled - 1)) << what;
    }
    EXPECT_NEAR(std::chrono::duration<double>(ladder.round_trip()).count(), c.link.rtt_s, 0.01) << what;
  }
}

TEST(FrameLadder, StepsDownAtOnceWhenTheLinkSlowsAndBackUpWhenItRecovers) {
  FrameLadder ladder;
  run(ladder, {0.05, 10}, 20);
  ASSERT_EQ(ladder.rung(), rung_top);
  // The link drops to 2 Mbit/s: the first slow top frame steps down, several rungs at once.
  ladder.on_acknowledged(static_cast<std::size_t>(busy_bytes[0]), rung_top, secs(Link{0.05, 2}.round(0)));
  EXPECT_GE(ladder.rung(), 3u);
  // A frame captured before the change, late as well, only informs the estimate.
  const std::size_t after_down = ladder.rung();
  ladder.on_acknowledged(static_cast<std::size_t>(busy_bytes[0]), rung_top, secs(Link{0.05, 2}.round(0)));
  EXPECT_EQ(ladder.rung(), after_down);
  const auto slow = run(ladder, {0.05, 2}, 20);
  EXPECT_EQ(slow.back(), 4u);
  EXPECT_EQ(ladder.lowest(), 4u);
  // Recovered: up one rung each three good frames, never straight to the top.
  const auto fast = run(ladder, {0.05, 10}, 30);
  EXPECT_EQ(fast[0], 4u);
  EXPECT_EQ(fast[3], 3u);
  for (std::size_t i = 1; i < fast.size(); ++i) EXPECT_LE(fast[i - 1] - fast[i], 1u) << i;
  EXPECT_EQ(fast.back(), rung_top);
  EXPECT_EQ(ladder.lowest(), 4u);  // the lowest used stays
}

TEST(FrameLadder, SingleDecisions) {
  struct Case {
    const char* what;
    std::vector<std::tuple<std::size_t, std::size_t, double>> frames;  // bytes, rung, round (s)
    std::size_t rung;
  };
  const std::vector<Case> cases = {
      {"no frame yet", {}, rung_start},
      // Before the round trip is known the budget is 300 ms: 310 ms steps down.
      {"over the first budget", {{72000, rung_start, 0.31}}, rung_start + 1},
      {"a quick frame climbs at once while starting", {{72000, rung_start, 0.05}}, rung_start - 1},
      {"a frame of another rung decides nothing", {{72000, 5, 2.0}}, rung_start},
      // Three frames of one size within the first budget, the rung above not predicted to fit:
      // a probe up. Its second frame (the first may pay for TCP's window growth) tells a 0.2-s
      // round trip from the rate, the budget becomes 0.5 s, and the climb goes on.
      {"frames of one size probe the rung above, whose round tells the round trip",
       {{72000, 3, 0.25},
        {72000, 3, 0.25},
        {72000, 3, 0.25},
        {100000, 2, 0.2 + 0.05 * 100 / 72},
        {100000, 2, 0.2 + 0.05 * 100 / 72}},
       1},
      {"the floor is the lowest", {{36000, rung_start, 9.0}}, rung_floor},
      // 0.6 s at rung 3 lands on rung 6 (predicted 0.3 s), not below it.
      {"a step down stops at rung 6 when its round is predicted within the round limit",
       {{72000, rung_start, 0.6}},
       rung_rate_floor},
      {"at rung 6 a round over the budget but within the round limit stays",
       {{72000, rung_start, 0.6}, {36000, rung_rate_floor, 0.62}},
       rung_rate_floor},
      {"at rung 6 a round over the round limit steps below it",
       {{72000, rung_start, 0.6}, {36000, rung_rate_floor, 0.7}},
       rung_floor},
  };
  for (const auto& c : cases) {
    FrameLadder ladder;
    for (auto [bytes, rung, round] : c.frames) ladder.on_acknowledged(bytes, rung, secs(round));
    EXPECT_EQ(ladder.rung(), c.rung) << c.what;
  }
}

}  // namespace
}  // namespace kv
