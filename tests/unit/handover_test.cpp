#include "desktop/handover.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

namespace kv {
namespace {

using std::chrono::seconds;

const SystemSample shared_sample{22631, 12, 9, 32000, 17000, 953000, 401000, 5000, 4, 1735689600};
constexpr std::uint64_t share_token = 0x2468ACE13579BDF1;  // odd, below 2^63

TEST(Handover, ShareIsOpenOnlyWithEveryCondition) {
  const Instant now{seconds(100)};
  struct Case {
    bool phone, held;
    std::optional<Instant> deadline;
    bool open;
  } cases[] = {
      {false, true, now + seconds(60), true},
      {false, true, now + std::chrono::nanoseconds(1), true},
      {false, true, now, false},  // the deadline itself is already past
      {false, true, now - seconds(1), false},
      {false, true, std::nullopt, false},
      {false, false, now + seconds(60), false},
      {true, true, now + seconds(60), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(share_is_open(c.phone, c.held, c.deadline, now), c.open)
        << c.phone << c.held << c.deadline.has_value();
}

TEST(Handover, PanelAnswers) {
  const ShareView open{true, share_token, shared_sample};
  const ShareView closed{false, share_token, shared_sample};
  const auto tok = static_cast<std::int64_t>(share_token);
  struct Case {
    const ShareView* view;
    std::uint64_t index;
    std::int64_t token;
    std::int64_t answer;
  } cases[] = {
      {&open, 0, 0, tok},
      {&open, 0, 12345, tok},  // lParam is ignored for the token
      {&open, 1, tok, 22631},
      {&open, 4, tok, 32000},
      {&open, 10, tok, 1735689600},
      {&open, 1, tok + 2, -1},
      {&open, 1, 0, -1},
      {&open, 1, -1, -1},
      {&open, 11, tok, -1},
      {&open, ~std::uint64_t{0}, tok, -1},
      {&closed, 0, 0, -1},
      {&closed, 1, tok, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer_handover(c.index, c.token, *c.view), c.answer) << c.view->open << " " << c.index;
  for (std::uint64_t i = 1; i <= 10; ++i)
    EXPECT_EQ(answer_handover(i, tok, open), static_cast<std::int64_t>(shared_sample.fields()[i - 1])) << i;
}

// A panel in memory: answers through answer_handover and lets a test change the share between
// two messages, as other threads of the real panel may.
struct FakePanel {
  ShareView view{true, share_token, shared_sample};
  int messages = 0;
  std::function<void(int)> after_message;  // called with the count after each answer
  std::optional<int> fail_message;         // this message fails as a timed-out call would

  HandoverSend sender() {
    return [this](std::uint64_t index, std::int64_t token) -> std::optional<std::int64_t> {
      ++messages;
      if (fail_message == messages) return std::nullopt;
      const std::int64_t answer = answer_handover(index, token, view);
      if (after_message) after_message(messages);
      return answer;
    };
  }
};

TEST(Handover, CollectsTheTenFieldsBetweenTwoTokenReads) {
  FakePanel panel;
  EXPECT_EQ(collect_shared_sample(panel.sender()), shared_sample);
  EXPECT_EQ(panel.messages, 12);
}

TEST(Handover, RefusalsAndChangesGiveNothing) {
  struct Case {
    const char* what;
    std::function<void(FakePanel&)> setup;
    int messages;  // how many messages were sent before giving up
  } cases[] = {
      {"no share: one message only", [](FakePanel& p) { p.view.open = false; }, 1},
      {"token 0 is never a share", [](FakePanel& p) { p.view.token = 0; }, 1},
      {"revoked after the fifth message",
       [](FakePanel& p) {
         p.after_message = [&p](int n) {
           if (n == 5) p.view.open = false;
         };
       },
       6},
      {"a new share after the last field: the final token differs",
       [](FakePanel& p) {
         p.after_message = [&p](int n) {
           if (n == 11) p.view.token = share_token + 2;
         };
       },
       12},
      {"revoked after the last field",
       [](FakePanel& p) {
         p.after_message = [&p](int n) {
           if (n == 11) p.view.open = false;
         };
       },
       12},
      {"the first call fails", [](FakePanel& p) { p.fail_message = 1; }, 1},
      {"a field call fails", [](FakePanel& p) { p.fail_message = 7; }, 7},
      {"the final call fails", [](FakePanel& p) { p.fail_message = 12; }, 12},
  };
  for (const auto& c : cases) {
    FakePanel panel;
    c.setup(panel);
    EXPECT_EQ(collect_shared_sample(panel.sender()), std::nullopt) << c.what;
    EXPECT_EQ(panel.messages, c.messages) << c.what;
  }
}

// A field that happens to read as 0 is a value like any other; only -1 is a refusal.
TEST(Handover, ZeroFieldsAreValues) {
  FakePanel panel;
  panel.view.sample = SystemSample{0, 0, 101, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(collect_shared_sample(panel.sender()), panel.view.sample);
}

TEST(Handover, SameExecutableIgnoresOnlyAsciiCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"C:\\Tools\\Kestrovaline.exe", "C:\\Tools\\Kestrovaline.exe", true},
      {"C:\\Tools\\Kestrovaline.exe", "c:\\TOOLS\\kestrovaline.EXE", true},
      {"C:\\Tools\\Kestrovaline.exe", "C:\\Tools\\Kestrovaline.exe ", false},
      {"C:\\Tools\\Kestrovaline.exe", "C:\\Tools\\Kestrovalin.exe", false},
      {"C:\\Tools\\Kestrovaline.exe", "C:\\Tools\\Kestrovaline.com", false},
      {"C:\\Tools\\Kestrovaline.exe", "D:\\Tools\\Kestrovaline.exe", false},
      {"C:\\\xC3\x89quipe\\k.exe", "C:\\\xC3\xA9quipe\\k.exe", false},  // É vs é: not ASCII
      {"C:\\\xC3\x89quipe\\k.exe", "c:\\\xC3\x89QUIPE\\K.exe", true},
      {"C:\\a@b[c.exe", "C:\\a`b{c.exe", false},  // neighbours of the letter ranges do not fold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_executable_path(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(same_executable_path(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
}

}  // namespace
}  // namespace kv
