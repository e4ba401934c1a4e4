// The panel's buttons and timer on the real AppState and bridge, with a manual clock and a sampler
// that answers at once (or fails).
#include "desktop/panel_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "web/bridge.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

const SystemSample sample{22631, 12, 9, 32000, 17000, 953000, 401000, 5000, 4, 1735689600};

class PanelModelTest : public testing::Test {
 protected:
  explicit PanelModelTest(PanelModel::SampleSource sampler = [] { return sample; })
      : node_(
            desk_, clock_, [this] { return state_.bridge.phone_key.has_value(); }, &state_.mu),
        model_(state_, node_, std::move(sampler)) {}

  // Refreshes until the analysis has ended one way or the other.
  panel::PanelSnapshot refresh_until_sampled() {
    panel::PanelSnapshot s = model_.refresh();
    for (int i = 0; i < 400 && s.sampling; ++i) {
      std::this_thread::sleep_for(5ms);
      s = model_.refresh();
    }
    return s;
  }
  void pair_phone() {
    std::scoped_lock l(state_.mu);
    state_.bridge.phone_key = "00112233445566778899aabbccddeeff";
  }

  ManualClock clock_;
  RefusingDesk desk_;
  AppState state_{clock_};
  PeerNode node_;
  PanelModel model_;
};

TEST_F(PanelModelTest, AnalyseShareAndTheWindowsEnd) {
  EXPECT_EQ(model_.answer_handover(0, 0), -1);
  model_.start_share();  // nothing held yet: nothing to share
  EXPECT_EQ(model_.answer_handover(0, 0), -1);

  model_.start_analysis();
  panel::PanelSnapshot s = refresh_until_sampled();
  ASSERT_TRUE(s.sample_held);
  EXPECT_EQ(s.sample, sample);
  EXPECT_FALSE(s.share_deadline);

  model_.start_share();
  const std::int64_t token = model_.answer_handover(0, 0);
  EXPECT_EQ(token % 2, 1);
  EXPECT_GT(token, 0);
  EXPECT_EQ(model_.answer_handover(1, token), 22631);
  EXPECT_EQ(model_.answer_handover(10, token), 1735689600);
  EXPECT_EQ(model_.answer_handover(1, token + 2), -1);
  EXPECT_EQ(model_.answer_handover(11, token), -1);
  EXPECT_EQ(panel::panel_view(model_.refresh()).diagnostics_status,
            "Riepilogo condiviso in locale con MCP \u00b7 ancora 61 s");  // 60 s left on the dot

  clock_.advance(59s + 999ms);
  s = model_.refresh();
  EXPECT_TRUE(s.sample_held);
  EXPECT_EQ(model_.answer_handover(0, 0), token);
  clock_.advance(1ms);
  // The answer never changes the slot; the timer's refresh discards the sample.
  EXPECT_EQ(model_.answer_handover(0, 0), -1);
  s = model_.refresh();
  EXPECT_FALSE(s.sample_held);
  EXPECT_FALSE(s.share_deadline);

  // A second share draws a new token.
  model_.start_analysis();
  refresh_until_sampled();
  model_.start_share();
  EXPECT_NE(model_.answer_handover(0, 0), token);
}

TEST_F(PanelModelTest, NewAnalysisAndRevokeEndAShareAtOnce) {
  model_.start_analysis();
  refresh_until_sampled();
  model_.start_share();
  ASSERT_NE(model_.answer_handover(0, 0), -1);
  model_.start_analysis();
  EXPECT_EQ(model_.answer_handover(0, 0), -1);
  panel::PanelSnapshot s = model_.refresh();
  EXPECT_FALSE(s.share_deadline);
  EXPECT_TRUE(s.sample_held || s.sampling);  // the old sample is gone; the new one may be in

  s = refresh_until_sampled();
  ASSERT_TRUE(s.sample_held);
  model_.start_share();
  model_.revoke_share();
  s = model_.refresh();
  EXPECT_FALSE(s.sample_held);
  EXPECT_FALSE(s.share_deadline);
  EXPECT_EQ(model_.answer_handover(0, 0), -1);
}

TEST_F(PanelModelTest, WhileAPhoneIsPairedTheButtonsDoNothingAndNothingIsShared) {
  model_.start_analysis();
  refresh_until_sampled();
  model_.start_share();
  pair_phone();  // (the bridge's pairing also empties the slot; here only the flag is set)
  EXPECT_EQ(model_.answer_handover(0, 0), -1);
  model_.revoke_share();
  model_.start_analysis();
  const panel::PanelSnapshot s = model_.refresh();
  EXPECT_TRUE(s.sample_held);
  EXPECT_FALSE(s.sampling);
  const panel::PanelView v = panel::panel_view(s);
  EXPECT_EQ(v.diagnostics_status, "Diagnosi sospesa durante il collegamento al telefono.");
  EXPECT_FALSE(v.analyse_enabled);
  EXPECT_FALSE(v.share_enabled);
}

TEST_F(PanelModelTest, TerminaGivesANewCodeAndAnEmptySlot) {
  model_.start_analysis();
  refresh_until_sampled();
  model_.start_share();
  pair_phone();
  const std::string old_code = model_.refresh().android_code;
  model_.reset_bridge();
  const panel::PanelSnapshot s = model_.refresh();
  EXPECT_NE(s.android_code, old_code);
  EXPECT_FALSE(s.phone_paired);
  EXPECT_FALSE(s.sample_held);
  EXPECT_FALSE(s.share_deadline);
  EXPECT_EQ(panel::panel_view(s).phone_line.substr(0, 19), "Codice Android     ");
}

class FailingSampler : public PanelModelTest {
 protected:
  FailingSampler() : PanelModelTest([]() -> SystemSample { throw std::runtime_error("no sample"); }) {}
};

TEST_F(FailingSampler, ASamplerThatEndsWithoutASampleLeavesThePanelIdle) {
  model_.start_analysis();
  const panel::PanelSnapshot s = refresh_until_sampled();
  EXPECT_FALSE(s.sampling);
  EXPECT_FALSE(s.sample_held);
  EXPECT_TRUE(panel::panel_view(s).analyse_enabled);
}

}  // namespace
}  // namespace kv
