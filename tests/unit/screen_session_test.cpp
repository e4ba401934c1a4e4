#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "screen/screen.h"
#include "support/fake_desk.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr u128 screen_id = 77;
constexpr MonitorInfo test_monitor{0, 0, 1920, 1080, 0, 0, 1920, 1080, 9};

// The peer session's channel, played by the test: what was sent, and what arrives next.
class FakeLink final : public MessageLink {
 public:
  std::vector<std::string> lines;
  std::vector<Bytes> chunks;
  std::deque<Result<Bytes>> incoming;
  ManualClock* clock = nullptr;  // advanced by `per_receive` on each receive
  Duration per_receive{};
  // What still_to_arrive answers, one look after another, the last one from then on; empty: the
  // link cannot tell.
  std::deque<std::size_t> to_arrive;
  int receives = 0;

  Status send_text(std::string_view line) override {
    lines.emplace_back(line);
    return {};
  }
  Status send_bytes(std::span<const std::uint8_t> b) override {
    chunks.emplace_back(b.begin(), b.end());
    return {};
  }
  // Queued messages are recorded as sent, and counted: which of them the link may still hold.
  std::size_t queued = 0;
  Status queue_text(std::string_view line) override {
    ++queued;
    return send_text(line);
  }
  Status queue_bytes(std::span<const std::uint8_t> b) override {
    ++queued;
    return send_bytes(b);
  }
  std::optional<std::size_t> still_to_arrive(std::size_t) override {
    if (to_arrive.empty()) return std::nullopt;
    const std::size_t n = to_arrive.front();
    if (to_arrive.size() > 1) to_arrive.pop_front();
    return n;
  }
  Result<Bytes> receive_bytes() override {
    ++receives;
    if (clock) clock->advance(per_receive);
    if (incoming.empty()) return fail(ErrorKind::end_of_input);
    auto r = std::move(incoming.front());
    incoming.pop_front();
    return r;
  }
  std::vector<std::string> take_lines() { return std::exchange(lines, {}); }
};

// A JPEG-shaped byte string of `n` bytes (n >= 4): FF D8 ... FF D9.
Bytes jpeg(std::size_t n, std::uint8_t fill = 0x11) {
  Bytes b(n, fill);
  b[0] = 0xFF, b[1] = 0xD8, b[n - 2] = 0xFF, b[n - 1] = 0xD9;
  return b;
}

// Queues a frame's chunks of at most 32,000 bytes on the link.
void arrive(FakeLink& link, const Bytes& frame) {
  for (std::size_t at = 0; at < frame.size(); at += frame_chunk_size)
    link.incoming.push_back(
        Bytes(frame.begin() + at, frame.begin() + std::min(frame.size(), at + frame_chunk_size)));
}

std::string frame_header(std::uint64_t n, const Bytes& b) {
  return "F " + std::to_string(n) + " " + std::to_string(b.size());
}

bool is_invalid(const Status& s) { return !s && s.error().kind == ErrorKind::invalid_data; }

// What a status says, as a value that can be kept and compared: nothing for success.
std::optional<ErrorKind> outcome(const Status& s) {
  if (s) return std::nullopt;
  return s.error().kind;
}

struct Side {
  ManualClock clock;
  FakeLink link;
  kvtest::FakeDesk desk;
  std::shared_ptr<ScreenSession> s;
  Side(bool sharing, bool control) : s(new_screen_session(screen_id, sharing, control, clock)) {
    link.clock = &clock;
    desk.monitors = {test_monitor};
  }
  Status handle(std::string_view payload) { return handle_screen_payload(s, payload, link, desk); }
  std::vector<std::string> pump() {
    EXPECT_TRUE(pump_screen(*s, link));
    return link.take_lines();
  }
};

// The sharing side once consent is given: monitor set, active, "OK" sent.
struct Sharing : Side {
  explicit Sharing(bool control = true) : Side(true, control) {
    set_monitor(*s, test_monitor);
    activate_screen(*s);
    EXPECT_EQ(pump(), (std::vector<std::string>{"D 77 OK"}));
  }
  // Posts frames until `n` was posted, sends the newest, and has the viewer acknowledge it.
  void send_and_ack(std::uint64_t n) {
    while (post_count < n) {
      ASSERT_TRUE(post_frame(*s, jpeg(8)));
      ++post_count;
    }
    ASSERT_EQ(pump().size(), 1u);
    ASSERT_TRUE(handle("A " + std::to_string(n)));
  }
  std::uint64_t post_count = 0;
};

// The viewing side once "OK" arrived.
struct Viewing : Side {
  explicit Viewing(bool control = true) : Side(false, control) { EXPECT_TRUE(handle("OK")); }
  // Frame n arrives, is taken and drawn, and is acknowledged.
  void show(std::uint64_t n) {
    const Bytes f = jpeg(10);
    arrive(link, f);
    ASSERT_TRUE(handle(frame_header(n, f)));
    ASSERT_TRUE(take_frame(*s));
    acknowledge_frame(*s, n);
  }
};

TEST(ScreenFrames, OkFirstThenOneFrameInFlightAndTheNewestAfterTheAck) {
  Side side(true, false);
  ASSERT_TRUE(post_frame(*side.s, jpeg(8)));
  EXPECT_TRUE(side.pump().empty());  // nothing before consent, not even the frame
  activate_screen(*side.s);
  EXPECT_EQ(side.pump(), (std::vector<std::string>{"D 77 OK", "D 77 F 1 8"}));
  EXPECT_EQ(side.link.chunks, (std::vector<Bytes>{jpeg(8)}));

  ASSERT_TRUE(post_frame(*side.s, jpeg(9)));
  ASSERT_TRUE(post_frame(*side.s, jpeg(10)));
  EXPECT_TRUE(side.pump().empty());  // frame 1 is not acknowledged yet
  ASSERT_TRUE(side.handle("A 1"));
  EXPECT_EQ(side.pump(), (std::vector<std::string>{"D 77 F 3 10"}));  // 2 was replaced by 3
  EXPECT_EQ(side.link.chunks.back(), jpeg(10));
  EXPECT_TRUE(side.pump().empty());
  EXPECT_EQ(screen_status_text(*side.s), "Stai condividendo · sola visione · 1 immagini · 0 input");
}

TEST(ScreenFrames, CutIntoChunksOf32000) {
  for (std::size_t size : {std::size_t{4}, std::size_t{31999}, std::size_t{32000}, std::size_t{32001},
                           std::size_t{64001}, frame_size_max}) {
    Side side(true, false);
    activate_screen(*side.s);
    ASSERT_TRUE(post_frame(*side.s, jpeg(size)));
    side.pump();
    std::size_t total = 0;
    for (std::size_t i = 0; i < side.link.chunks.size(); ++i) {
      const bool last = i + 1 == side.link.chunks.size();
      EXPECT_EQ(side.link.chunks[i].size(), last ? size - total : frame_chunk_size) << size;
      total += side.link.chunks[i].size();
    }
    EXPECT_EQ(total, size);
    EXPECT_EQ(side.link.chunks.size(), (size + frame_chunk_size - 1) / frame_chunk_size);
  }
}

// The frame's header and chunks are queued on the link, the lines before them sent: the session
// loop writes the frame out as the socket takes it and reads meanwhile. Input for the shown frame
// that arrives while it leaves is injected at once, and its count goes out after the frame.
TEST(ScreenFrames, AFrameIsQueuedAndInputArrivingWhileItLeavesIsInjected) {
  Sharing a;
  a.send_and_ack(1);
  a.link.chunks.clear();
  a.link.queued = 0;
  ASSERT_TRUE(a.handle("I 1 click 5 5"));
  ASSERT_TRUE(post_frame(*a.s, jpeg(2 * frame_chunk_size + 10)));
  EXPECT_EQ(a.pump(), (std::vector<std::string>{"D 77 E 1", "D 77 F 2 64010"}));
  EXPECT_EQ(a.link.queued, 4u);  // the header and three chunks; the count line was sent
  EXPECT_EQ(a.link.chunks.size(), 3u);
  ASSERT_TRUE(a.handle("I 1 click 6 6"));  // the frame is still on its way: frame 1 is the shown one
  EXPECT_EQ(a.desk.inputs.size(), 2u);
  EXPECT_EQ(a.pump(), (std::vector<std::string>{"D 77 E 2"}));
}

// The sharing side tells the session loop of a frame it can send at once (none in flight), and the
// banner of an acknowledgement that finds no frame waiting (a capture is wanted).
TEST(ScreenFrames, TheSharingSideTellsWhenAFrameCanLeaveAndWhenOneIsWanted) {
  Sharing a;
  int can_leave = 0, wanted = 0;
  set_queue_listener(*a.s, [&] { ++can_leave; });
  set_frame_listener(*a.s, [&] { ++wanted; });
  ASSERT_TRUE(post_frame(*a.s, jpeg(8)));
  EXPECT_EQ(can_leave, 1);
  ASSERT_EQ(a.pump().size(), 1u);          // frame 1 in flight
  ASSERT_TRUE(post_frame(*a.s, jpeg(8)));  // waits for the acknowledgement
  EXPECT_EQ(can_leave, 1);
  ASSERT_TRUE(a.handle("A 1"));  // frame 2 waits: nothing wanted
  EXPECT_EQ(wanted, 0);
  ASSERT_EQ(a.pump().size(), 1u);  // frame 2 in flight
  ASSERT_TRUE(a.handle("A 2"));
  EXPECT_EQ(wanted, 1);
  ASSERT_TRUE(post_frame(*a.s, jpeg(8)));
  EXPECT_EQ(can_leave, 2);
}

TEST(ScreenFrames, PostedBytesMustPassTheJpegTest) {
  Side sharing(true, false);
  Bytes no_end = jpeg(8);
  no_end.back() = 0;
  Bytes no_start = jpeg(8);
  no_start[1] = 0;
  for (const Bytes& b : {Bytes{}, Bytes{0xFF}, no_end, no_start, jpeg(frame_size_max + 1)})
    EXPECT_TRUE(is_invalid(post_frame(*sharing.s, b)));
  EXPECT_TRUE(post_frame(*sharing.s, Bytes{0xFF, 0xD8, 0xFF, 0xD9}));
  EXPECT_TRUE(post_frame(*sharing.s, jpeg(frame_size_max)));
  Side viewing(false, false);
  EXPECT_TRUE(is_invalid(post_frame(*viewing.s, jpeg(8))));
}

TEST(ScreenFrames, AcknowledgementRules) {
  // Frame 6 was the last one sent.
  struct Case {
    std::vector<std::string> acks;
    bool last_ok;
  };
  const std::vector<Case> cases = {
      {{"A 6"}, true},         {{"A +6"}, true}, {{"A 5"}, false}, {{"A 7"}, false},
      {{"A 6", "A 6"}, false}, {{"A 0"}, false}, {{"A x"}, false}, {{"A "}, false},
      {{"A 6 "}, false},       {{"A"}, false},   {{"B 6"}, false}, {{"OK"}, false},
  };
  for (const auto& c : cases) {
    Sharing side(false);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(post_frame(*side.s, jpeg(8)));
    ASSERT_EQ(side.pump(), (std::vector<std::string>{"D 77 F 6 8"}));
    std::optional<ErrorKind> last;
    for (const auto& a : c.acks) last = outcome(side.handle(a));
    EXPECT_EQ(last, c.last_ok ? std::nullopt : std::optional(ErrorKind::invalid_data)) << c.acks.back();
  }
}

TEST(ScreenFrames, TheSharingSideRefusesFramesWithoutReadingThem) {
  Sharing side;
  arrive(side.link, jpeg(8));
  EXPECT_TRUE(is_invalid(side.handle("F 1 8")));
  EXPECT_EQ(side.link.incoming.size(), 1u);
}

TEST(ScreenFrames, ReceivedFramesAreTakenOnceAndAcknowledgedOnce) {
  Viewing v(false);
  const Bytes f = jpeg(40000);
  arrive(v.link, f);
  ASSERT_TRUE(v.handle(frame_header(3, f)));
  EXPECT_EQ(screen_status_text(*v.s), "Desktop remoto · sola visione · 0 immagini · 0 input");
  auto taken = take_frame(*v.s);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->number, 3u);
  EXPECT_EQ(taken->bytes, f);
  EXPECT_FALSE(take_frame(*v.s));
  acknowledge_frame(*v.s, 2);  // not the newest
  acknowledge_frame(*v.s, 3);
  acknowledge_frame(*v.s, 3);
  EXPECT_EQ(v.pump(), (std::vector<std::string>{"D 77 A 3"}));
  // The figure is the number of the last frame acknowledged.
  EXPECT_EQ(screen_status_text(*v.s), "Desktop remoto · sola visione · 3 immagini · 0 input");
}

// The viewer is told of each frame that waits to be shown, and of nothing else.
TEST(ScreenFrames, TheViewerIsToldOfEachAcceptedFrame) {
  Viewing v;
  int told = 0;
  set_frame_listener(*v.s, [&] { ++told; });
  v.show(1);
  EXPECT_EQ(told, 1);
  const Bytes f = jpeg(10);
  arrive(v.link, f);
  EXPECT_TRUE(is_invalid(v.handle(frame_header(1, f))));  // not newer: refused
  EXPECT_EQ(told, 1);
  v.show(2);
  EXPECT_EQ(told, 2);
  set_frame_listener(*v.s, {});
  v.show(3);
  EXPECT_EQ(told, 2);
}

TEST(ScreenFrames, InvalidFramesEndThePeerSession) {
  Bytes no_end = jpeg(8);
  no_end.back() = 0xD8;
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, Bytes>> frames;  // the last one must fail
    bool take_between = true;
    bool activate = true;
  };
  const std::vector<Case> cases = {
      {"number not above the last", {{5, jpeg(8)}, {5, jpeg(8)}}},
      {"number below the last", {{5, jpeg(8)}, {4, jpeg(8)}}},
      {"no FF D9 at the end", {{1, no_end}}},
      {"previous one not taken", {{1, jpeg(8)}, {2, jpeg(8)}}, false},
      {"before OK", {{1, jpeg(8)}}, true, false},
  };
  for (const auto& c : cases) {
    Side v(false, false);
    if (c.activate) {
      ASSERT_TRUE(v.handle("OK"));
    }
    std::optional<ErrorKind> last;
    for (const auto& [n, bytes] : c.frames) {
      arrive(v.link, bytes);
      last = outcome(v.handle(frame_header(n, bytes)));
      if (c.take_between) take_frame(*v.s);
    }
    EXPECT_EQ(last, ErrorKind::invalid_data) << c.what;
    EXPECT_TRUE(v.link.incoming.empty()) << c.what;  // the bytes were read all the same
  }
}

TEST(ScreenFrames, AFrameForAClosedSessionIsReadAndDropped) {
  Viewing v;
  ASSERT_TRUE(v.handle("END"));
  const Bytes f = jpeg(33000);
  arrive(v.link, f);
  EXPECT_TRUE(v.handle(frame_header(1, f)));
  EXPECT_TRUE(v.link.incoming.empty());
  EXPECT_FALSE(take_frame(*v.s));
  EXPECT_EQ(screen_status_text(*v.s), "Desktop chiuso dall’altro computer");
}

TEST(ScreenFrames, HeaderAndChunkRules) {
  struct Case {
    std::string header;
    std::vector<std::size_t> chunks;
    bool ok;
  };
  std::vector<std::size_t> max_chunks(28, frame_chunk_size);
  max_chunks.push_back(frame_size_max - 28 * frame_chunk_size);
  const std::vector<Case> cases = {
      {"1 4", {4}, true},
      {"+1 +4", {4}, true},
      {"1 3", {}, false},
      {"1 900001", {}, false},
      {"1 900000", max_chunks, true},
      {"1 32000", {32000}, true},
      {"1 32000", {31999}, false},
      {"1 32001", {32000, 1}, true},
      {"1 32001", {31999, 2}, false},
      {"1 64000", {32000, 32001}, false},
      {"1 40000", {8000, 32000}, false},  // the first chunk is always a full one
      {"1", {}, false},
      {" 4", {}, false},
      {"1 ", {}, false},
      {"1  4", {}, false},
      {"1 4 ", {}, false},
      {"x 4", {}, false},
      {"1 +", {}, false},
      {"1 -4", {}, false},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    FakeLink link;
    for (std::size_t n : c.chunks) link.incoming.push_back(Bytes(n, 0xAB));
    auto body = read_frame_body(c.header, link, clock);
    EXPECT_EQ(body.has_value(), c.ok) << c.header;
    if (body) {
      EXPECT_EQ(body->number, 1u);
      EXPECT_EQ(body->bytes.size(), std::accumulate(c.chunks.begin(), c.chunks.end(), std::size_t{0}));
      EXPECT_TRUE(link.incoming.empty());
    } else {
      EXPECT_EQ(body.error().kind, ErrorKind::invalid_data) << c.header;
    }
  }
}

TEST(ScreenFrames, TheWholeFrameWithinSixSecondsAndChannelErrorsAsTheyAre) {
  for (auto [per_chunk, ok] : {std::pair{Duration(3s), true}, std::pair{Duration(3500ms), false}}) {
    ManualClock clock;
    FakeLink link;
    link.clock = &clock;
    link.per_receive = per_chunk;
    link.incoming = {Bytes(32000), Bytes(32000)};
    auto body = read_frame_body("1 64000", link, clock);
    EXPECT_EQ(body.has_value(), ok);
  }
  ManualClock clock;
  FakeLink link;
  link.incoming = {Bytes(32000)};
  auto body = read_frame_body("1 64000", link, clock);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, ErrorKind::end_of_input);
}

// What the viewer queued leaves while a chunk is still arriving, not after it; a link that stops
// filling, or cannot tell, is read as before.
TEST(ScreenFrames, InputLeavesWhileAChunkArrives) {
  struct Case {
    std::deque<std::size_t> to_arrive;
    int pumps_before_first_chunk;
  };
  const Case cases[] = {
      // Arriving: a pump on each look until the rest would come within one more poll (as much
      // as came during the last), which the receive then waits for.
      {{3000, 2000, 1000, 0}, 2},
      {{6000, 3000, 0}, 1},
      {{0}, 0},     // already here
      {{500}, 40},  // nothing more comes: read after 40 looks (200 ms), not never
      {{}, 0},      // the link cannot tell
  };
  for (const auto& c : cases) {
    ManualClock clock;
    FakeLink link;
    link.to_arrive = c.to_arrive;
    link.incoming = {Bytes(32000, 0xAB), Bytes(100, 0xAB)};
    int pumps_before = 0, pumps = 0;
    auto body = read_frame_body("1 32100", link, clock, [&]() -> Status {
      ++pumps;
      if (link.receives == 0) ++pumps_before;
      return {};
    });
    ASSERT_TRUE(body);
    EXPECT_EQ(body->bytes.size(), 32100u);
    EXPECT_EQ(pumps_before, c.pumps_before_first_chunk);
    EXPECT_GT(pumps, pumps_before);  // and between the chunks, as always
  }
  // A failing pump ends the reading with its error.
  ManualClock clock;
  FakeLink link;
  link.to_arrive = {3000};
  link.incoming = {Bytes(32000, 0xAB)};
  auto body = read_frame_body("1 32000", link, clock, []() -> Status { return fail(ErrorKind::timed_out); });
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, ErrorKind::timed_out);
  EXPECT_EQ(link.receives, 0);
}

TEST(ScreenPayloads, OkEndAndTheRestByStateAndSide) {
  {
    Side v(false, true);
    EXPECT_TRUE(v.handle("E 3"));  // not active yet: ignored
    EXPECT_TRUE(v.handle("OK"));
    EXPECT_TRUE(v.s->active());
    ASSERT_EQ(v.desk.screen_sessions.size(), 1u);  // the viewer was started
    EXPECT_EQ(v.desk.screen_sessions[0], v.s);
    EXPECT_TRUE(is_invalid(v.handle("OK")));  // a second OK
    EXPECT_EQ(v.desk.screen_sessions.size(), 1u);
  }
  // Payloads that an active session refuses, by side and mode.
  struct Case {
    bool sharing, control;
    std::string payload;
  };
  const std::vector<Case> refused = {
      {false, true, "A 1"},
      {false, true, "I 1 click 1 1"},
      {false, false, "E 1"},
      {false, true, "E x"},
      {false, true, "E "},
      {false, true, "X"},
      {false, true, ""},
      {false, true, "Q CHECK"},
      {true, false, "I 1 click 1 1"},
      {true, true, "E 1"},
      {true, true, "OK"},
      {true, true, "ok"},
      {true, true, "I x click 1 1"},
      {true, true, "I  click 1 1"},
  };
  for (const auto& c : refused) {
    Side side(c.sharing, c.control);
    if (c.sharing) {
      set_monitor(*side.s, test_monitor);
      activate_screen(*side.s);
    } else {
      ASSERT_TRUE(side.handle("OK"));
    }
    EXPECT_TRUE(is_invalid(side.handle(c.payload))) << c.sharing << c.control << " " << c.payload;
    // The same payload before activation, or after the end, is ignored.
    Side waiting(c.sharing, c.control);
    EXPECT_TRUE(waiting.handle(c.payload)) << c.payload;
    ASSERT_TRUE(waiting.handle("END"));
    activate_screen(*waiting.s);
    EXPECT_TRUE(waiting.handle(c.payload)) << c.payload;
  }
}

TEST(ScreenPayloads, EndClosesEitherSideWithItsText) {
  for (bool sharing : {true, false}) {
    Side side(sharing, true);
    EXPECT_TRUE(side.handle("END"));
    EXPECT_TRUE(side.s->closed());
    EXPECT_EQ(screen_status_text(*side.s), "Desktop chiuso dall’altro computer");
    close_screen(*side.s, screen_reason_local_end);  // the first reason stays
    EXPECT_EQ(screen_status_text(*side.s), "Desktop chiuso dall’altro computer");
    EXPECT_TRUE(side.pump().empty());
    // OK to a closed viewing session falls to the ignored payloads.
    EXPECT_TRUE(side.handle("OK"));
    EXPECT_TRUE(side.desk.screen_sessions.empty());
  }
}

TEST(ScreenInput, InjectedForTheLastAcknowledgedFreshFrameAndCounted) {
  Sharing side;
  side.send_and_ack(1);
  side.clock.advance(300ms);
  ASSERT_TRUE(side.handle("I 1 click 0 0"));
  ASSERT_EQ(side.desk.inputs.size(), 1u);
  EXPECT_EQ(side.desk.inputs[0], input_records(*parse_remote_input("click 0 0"), test_monitor));
  ASSERT_TRUE(side.handle("I +1 text a b"));
  EXPECT_EQ(side.desk.inputs.size(), 2u);
  EXPECT_EQ(side.pump(), (std::vector<std::string>{"D 77 E 1", "D 77 E 2"}));
  EXPECT_EQ(screen_status_text(*side.s), "Stai condividendo · controllo · 1 immagini · 2 input");

  // Ignored without error: frame 0, a frame other than the last acknowledged.
  for (const char* p : {"I 0 click 0 0", "I 2 click 0 0", "I 0 nonsense", "I 2 nonsense"})
    EXPECT_TRUE(side.handle(p)) << p;
  EXPECT_EQ(side.desk.inputs.size(), 2u);
  // The right frame, 0.3 s after it was posted, with a command that does not parse.
  EXPECT_TRUE(is_invalid(side.handle("I 1 shortcut primary 68")));
}

TEST(ScreenInput, InputForAFrameOlderThanOneAndAHalfSecondsIsIgnored) {
  for (auto [age, injected] : {std::pair{1499ms, true}, std::pair{1500ms, false}}) {
    Sharing side;
    side.send_and_ack(1);
    side.clock.advance(age);
    ASSERT_TRUE(side.handle("I 1 move 5 5"));
    EXPECT_EQ(side.desk.inputs.size(), injected ? 1u : 0u) << age.count();
    // Once too old, not even a bad command is looked at.
    if (!injected) {
      EXPECT_TRUE(side.handle("I 1 nonsense"));
    }
  }
}

TEST(ScreenInput, OnlyTheTwelveNewestFramesAreRemembered) {
  Sharing side;
  side.send_and_ack(1);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(post_frame(*side.s, jpeg(8)));  // frames 2-13
  ASSERT_TRUE(side.handle("I 1 click 0 0"));
  EXPECT_TRUE(side.desk.inputs.empty());

  Sharing kept;
  kept.send_and_ack(1);
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(post_frame(*kept.s, jpeg(8)));  // frames 2-12
  ASSERT_TRUE(kept.handle("I 1 click 0 0"));
  EXPECT_EQ(kept.desk.inputs.size(), 1u);
}

TEST(ScreenInput, FailedInjectionClosesTheSession) {
  for (int variant = 0; variant < 3; ++variant) {
    Sharing side;
    side.send_and_ack(1);
    if (variant == 0) side.desk.accept_input = false;
    if (variant == 1) side.desk.monitors = {};             // unplugged
    if (variant == 2) side.desk.monitors[0].right = 1280;  // resolution changed
    EXPECT_TRUE(side.handle("I 1 click 0 0")) << variant;
    EXPECT_TRUE(side.s->closed());
    EXPECT_EQ(screen_status_text(*side.s), "Input non disponibile · verifica Accessibilità e monitor");
    EXPECT_TRUE(side.pump().empty());  // no "E"; the session loop sends END
  }
}

TEST(ScreenInput, CountReportedToTheViewer) {
  Viewing v;
  v.show(1);
  ASSERT_TRUE(v.handle("E 4"));
  ASSERT_TRUE(v.handle("E +5"));
  EXPECT_EQ(screen_status_text(*v.s), "Desktop remoto · controllo · 1 immagini · 5 input");
}

TEST(ScreenInputQueue, OnlyAfterAnAcknowledgedFrameAndWithinTwoSecondsOfTheLast) {
  Viewing v;
  queue_input(*v.s, "click 1 1");  // nothing acknowledged yet
  EXPECT_TRUE(v.pump().empty());
  v.show(1);
  EXPECT_EQ(v.pump(), (std::vector<std::string>{"D 77 A 1"}));
  v.clock.advance(2s);
  queue_input(*v.s, "click 1 1");
  EXPECT_EQ(v.pump(), (std::vector<std::string>{"D 77 I 1 click 1 1"}));
  v.clock.advance(1ms);
  queue_input(*v.s, "click 2 2");
  EXPECT_TRUE(v.pump().empty());
  // A new frame opens the window again, and input carries its number.
  v.show(2);
  queue_input(*v.s, "key Enter");
  EXPECT_EQ(v.pump(), (std::vector<std::string>{"D 77 A 2", "D 77 I 2 key Enter"}));
}

TEST(ScreenInputQueue, DroppedWhenItCannotBeSent) {
  {
    Viewing v(false);  // view only
    v.show(1);
    queue_input(*v.s, "click 1 1");
    EXPECT_EQ(v.pump(), (std::vector<std::string>{"D 77 A 1"}));
  }
  Viewing v;
  v.show(1);
  for (const char* bad : {"shortcut primary 68", "shortcut both 83", "text \r", "text \t", "move 1", ""})
    queue_input(*v.s, bad);
  EXPECT_EQ(v.pump(), (std::vector<std::string>{"D 77 A 1"}));
  close_screen(*v.s, screen_reason_local_end);
  queue_input(*v.s, "click 1 1");
  EXPECT_TRUE(v.pump().empty());
}

TEST(ScreenInputQueue, BoundedAt32Payloads) {
  Viewing v;
  v.show(1);  // "A 1" is queued
  for (int i = 0; i < 40; ++i) queue_input(*v.s, "click " + std::to_string(i) + " 0");
  const auto lines = v.pump();
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines.back(), "D 77 I 1 click 30 0");
}

TEST(ScreenInputQueue, MovesCoalesceButNotAcrossOtherCommands) {
  struct Case {
    std::vector<std::string> queued;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {{"move 1 1", "move 2 2", "move 3 3"}, {"move 3 3"}},
      {{"move 1 1", "move 2 2", "click 2 2", "move 3 3", "move 4 4"}, {"move 2 2", "click 2 2", "move 4 4"}},
      {{"click 1 1", "move 2 2"}, {"click 1 1", "move 2 2"}},
      {{"move 1 1", "drag 1 1 9 9", "move 2 2"}, {"move 1 1", "drag 1 1 9 9", "move 2 2"}},
      // A typed text that has the word in it is not a move.
      {{"text go move 1 2", "move 3 3"}, {"text go move 1 2", "move 3 3"}},
  };
  for (const auto& c : cases) {
    Viewing v;
    v.show(1);
    v.pump();  // the acknowledgement
    for (const auto& q : c.queued) queue_input(*v.s, q);
    std::vector<std::string> expected;
    for (const auto& s : c.sent) expected.push_back("D 77 I 1 " + s);
    EXPECT_EQ(v.pump(), expected) << c.queued.back();
  }
  // The acknowledgement queued just before is not a move either.
  Viewing v;
  v.show(1);
  queue_input(*v.s, "move 1 1");
  EXPECT_EQ(v.pump(), (std::vector<std::string>{"D 77 A 1", "D 77 I 1 move 1 1"}));
}

TEST(ScreenTimeouts, ConsentWaitsFor150SecondsAndAnActiveSessionFor10WithoutActivity) {
  {
    Side waiting(true, true);
    waiting.clock.advance(150s + 999ms);
    EXPECT_FALSE(screen_timed_out(*waiting.s));
    waiting.clock.advance(1ms);
    EXPECT_TRUE(screen_timed_out(*waiting.s));
  }
  {
    // Activation restarts the count; from then on 10 seconds without a frame or an acknowledgement.
    Side sharing(true, true);
    sharing.clock.advance(149s);
    activate_screen(*sharing.s);
    sharing.clock.advance(10s + 999ms);
    EXPECT_FALSE(screen_timed_out(*sharing.s));
    sharing.clock.advance(1ms);
    EXPECT_TRUE(screen_timed_out(*sharing.s));
  }
  {
    Sharing sharing;
    sharing.clock.advance(9s);
    sharing.send_and_ack(1);  // an acknowledgement is activity
    sharing.clock.advance(10s);
    EXPECT_FALSE(screen_timed_out(*sharing.s));
    sharing.clock.advance(1s);
    EXPECT_TRUE(screen_timed_out(*sharing.s));
  }
  {
    Viewing viewing;
    viewing.clock.advance(9s);
    viewing.show(1);  // a received frame is activity
    viewing.clock.advance(10s);
    EXPECT_FALSE(screen_timed_out(*viewing.s));
    viewing.clock.advance(1s);
    EXPECT_TRUE(screen_timed_out(*viewing.s));
  }
}

}  // namespace
}  // namespace kv
