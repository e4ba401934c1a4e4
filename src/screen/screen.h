// One remote-desktop session, in either role: the record shared by the session loop, the screen
// thread and the session status; its payloads ("D {id} {payload}" lines), the frame transfer with
// one frame in flight, the input queue, the time-outs, the closing reasons and the status line.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/u128.h"
#include "channel/channel.h"
#include "screen/frame_ladder.h"
#include "screen/input.h"

namespace kv {

class ScreenDesk;

// Inputs by kind: presses of a mouse button (clicks, and the press of a drag), keys and shortcuts,
// and the characters typed.
struct InputTally {
  std::uint64_t clicks = 0, keys = 0, characters = 0;
  bool operator==(const InputTally&) const = default;
};

constexpr std::string_view screen_text_waiting = "Desktop · in attesa di consenso locale";
constexpr std::string_view screen_side_viewing = "Desktop remoto";
constexpr std::string_view screen_side_sharing = "Stai condividendo";
constexpr std::string_view screen_mode_view = "sola visione";
constexpr std::string_view screen_mode_control = "controllo";
constexpr std::string_view screen_reason_remote_end = "Desktop chiuso dall’altro computer";
constexpr std::string_view screen_reason_input_failed =
    "Input non disponibile · verifica Accessibilità e monitor";
constexpr std::string_view screen_reason_ended = "Desktop terminato";
constexpr std::string_view screen_reason_local_end = "Desktop terminato localmente";
constexpr std::string_view screen_reason_timed_out = "Desktop scaduto o senza risposta";

constexpr std::int64_t screen_consent_limit_s = 150;  // a request nobody answered
constexpr std::int64_t screen_idle_limit_s = 10;      // an active session without frames or acks
constexpr std::size_t frame_chunk_size = 32000;       // under the channel's 32,752-byte message
constexpr std::size_t frame_size_min = 4;             // announced length
constexpr std::size_t frame_size_max = 900000;
constexpr std::size_t jpeg_size_min = 2;  // the JPEG test on the bytes themselves
constexpr std::int64_t frame_read_limit_s = 6;
constexpr std::size_t frame_history_size = 12;
constexpr Duration input_frame_age_limit =
    std::chrono::milliseconds(1500);                        // input for an older frame: ignored
constexpr Duration input_window = std::chrono::seconds(2);  // viewer input only while frames arrive
constexpr std::size_t outgoing_input_limit = 31;            // input is queued while at most this many wait

// What the screen session needs of the peer session's channel. The session loop passes its
// SecureChannel (SecureChannelLink); tests pass a recording fake.
class MessageLink {
 public:
  virtual ~MessageLink() = default;
  virtual Status send_text(std::string_view line) = 0;
  virtual Status send_bytes(std::span<const std::uint8_t> bytes) = 0;
  virtual Result<std::vector<std::uint8_t>> receive_bytes() = 0;
  // A message that may leave after the call returns, in order with everything sent or queued
  // before it (the session loop writes it out as the socket takes it, reading meanwhile); a link
  // that cannot queue sends it at once.
  virtual Status queue_bytes(std::span<const std::uint8_t> bytes) { return send_bytes(bytes); }
  virtual Status queue_text(std::string_view line) { return send_text(line); }
  // Of the next message, `plaintext` bytes long, the bytes still on their way; nothing when the
  // link cannot tell (receive_bytes then simply waits).
  virtual std::optional<std::size_t> still_to_arrive(std::size_t /*plaintext*/) { return std::nullopt; }
};

class SecureChannelLink final : public MessageLink {
 public:
  explicit SecureChannelLink(SecureChannel& channel) : channel_(channel) {}
  Status send_text(std::string_view line) override { return channel_.send_text(line); }
  Status send_bytes(std::span<const std::uint8_t> bytes) override { return channel_.send(bytes); }
  Result<std::vector<std::uint8_t>> receive_bytes() override { return channel_.receive_bytes(); }
  Status queue_bytes(std::span<const std::uint8_t> bytes) override { return channel_.queue(bytes); }
  Status queue_text(std::string_view line) override {
    return channel_.queue({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
  }
  std::optional<std::size_t> still_to_arrive(std::size_t plaintext) override {
    return channel_.still_to_arrive(plaintext);
  }

 private:
  SecureChannel& channel_;
};

struct FrameBody {
  std::uint64_t number = 0;
  std::vector<std::uint8_t> bytes;
};

class ScreenSession {
 public:
  // Use new_screen_session. `clock` must outlive the session.
  ScreenSession(u128 id, bool sharing, bool control, Clock& clock);
  ScreenSession(const ScreenSession&) = delete;
  ScreenSession& operator=(const ScreenSession&) = delete;

  // Fixed at creation; readable without the lock.
  const u128 id;
  const bool sharing;  // true on the assisted computer: frames out, input in
  const bool control;  // "ASK CONTROL" rather than "ASK VIEW"
  Clock& clock;
  const Instant created;

  // Set once, under the lock, by the first close; polled without it.
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  // Each of these takes the lock briefly.
  bool active();
  std::optional<MonitorInfo> monitor();
  std::uint64_t input_count();

 private:
  friend struct ScreenAccess;  // the operations below, in screen.cpp
  struct Fields {
    std::optional<MonitorInfo> monitor;                     // sharing side only
    std::deque<std::pair<std::uint64_t, Instant>> history;  // the 12 newest frames posted, and when
    std::deque<std::string> outgoing;                       // payloads to send, oldest first
    std::string close_reason;                               // meaningful once closed
    std::uint64_t pending_number = 0;
    std::optional<std::vector<std::uint8_t>> pending_frame;  // to send (sharing) or show (viewing)
    Instant last_activity{};                                 // activation, a frame, an acknowledgement
    std::uint64_t last_received = 0;  // sharing: newest posted; viewing: newest received
    std::uint64_t last_acked = 0;     // newest acknowledgement sent (viewing) or accepted (sharing)
    std::uint64_t last_sent = 0;      // sharing: the frame last sent
    std::uint64_t input_count = 0;    // sharing: injected so far; viewing: as last reported
    InputTally tally;                 // sharing: injected; viewing: sent
    bool active = false;
    bool ok_sent = false;             // sharing: "OK" queued
    std::function<void()> on_frame;   // viewing: told when a frame waits to be shown
    std::function<void()> on_queued;  // viewing: told when an acknowledgement or input is queued
    // Sharing: the frames' rungs and what the one in flight took, for the ladder.
    std::size_t pending_rung = rung_top;
    std::size_t sent_rung = rung_top;
    std::size_t sent_bytes = 0;
    Instant sent_at{};
    FrameLadder ladder;
  };
  std::mutex mu_;
  Fields f_;                         // guarded by mu_
  std::atomic<bool> closed_{false};  // written under mu_
};

// created = last_activity = clock.now(); every number 0, nothing queued, not active.
std::shared_ptr<ScreenSession> new_screen_session(u128 id, bool sharing, bool control, Clock& clock);

// The first close wins: a later one keeps the first reason.
void close_screen(ScreenSession& s, std::string_view reason);
// Consent given and banner up (sharing), or "OK" received (viewing).
void activate_screen(ScreenSession& s);
// The monitor the assisted user chose (sharing side).
void set_monitor(ScreenSession& s, const MonitorInfo& monitor);

// The close reason once closed; "{side} · {mode} · {frames} immagini · {inputs} input" once
// active; otherwise the waiting text.
std::string screen_status_text(ScreenSession& s);
// The frames acknowledged and the inputs counted so far, as the status line shows them.
struct ScreenCounts {
  std::uint64_t frames = 0;
  std::uint64_t inputs = 0;
  InputTally tally;  // the inputs by kind, for the journal (never what was typed)
};
ScreenCounts screen_counts(ScreenSession& s);
// Active: more than 10 whole seconds without activity; otherwise more than 150 since creation.
bool screen_timed_out(ScreenSession& s);

// 2 to 900,000 bytes, beginning FF D8 and ending FF D9.
bool passes_jpeg_test(std::span<const std::uint8_t> bytes);

// Sharing side, after a capture: the newest frame replaces any frame still waiting. Invalid data
// (and the bytes dropped) when the bytes fail the JPEG test or the session is the viewing side.
// `rung` is the ladder's rung the frame was captured at (frame_ladder.h).
Status post_frame(ScreenSession& s, std::vector<std::uint8_t> jpeg, std::size_t rung = rung_top);
// Sharing side: the rung of the next capture, as the ladder chose it from the frames so far.
std::size_t capture_rung(ScreenSession& s);
// Sharing side: the lowest rung the ladder settled on (nothing before it settled).
std::optional<std::size_t> lowest_rung(ScreenSession& s);
// Viewing side: the frame waiting to be shown, if any, taken out.
std::optional<FrameBody> take_frame(ScreenSession& s);
// Viewing side, after frame n was drawn: queues "A {n}" when n is the newest received and not yet
// acknowledged.
void acknowledge_frame(ScreenSession& s, std::uint64_t n);
// Viewing side: queues "I {n} {command}" for the last acknowledged frame n, when the command
// parses and input is due (control session, active, a frame acknowledged, at most 2 s since the
// last frame, fewer than 32 payloads queued). A move replaces a move queued just before it.
// Anything else is dropped.
void queue_input(ScreenSession& s, std::string_view command);

// Viewing side: `on_frame` runs each time a frame is accepted for display (on the session loop's
// thread, without the lock), so that the viewer shows it at once rather than on its next tick and
// the acknowledgement leaves that much sooner. Sharing side: it runs when an acknowledgement
// arrives and no frame is waiting, so that the banner captures at once if a capture is due rather
// than on its next tick. An empty function stops it.
void set_frame_listener(ScreenSession& s, std::function<void()> on_frame);
// `on_queued` runs (without the lock) each time the session loop has something new to send: on the
// viewing side an acknowledgement or an input command (on the viewer's thread), on the sharing
// side a frame posted while none is in flight (on the banner's thread); so that it leaves at once
// rather than after the loop's read wait. An empty function stops it.
void set_queue_listener(ScreenSession& s, std::function<void()> on_queued);

// Sends the queued payloads as "D {id} {payload}" and, on the sharing side, the waiting frame once
// the previous one was acknowledged ("OK" always first). Nothing when closed. The frame's header
// and chunks are queued on the link (queue_bytes): on a slow line they take seconds to leave, and
// the input that arrives meanwhile is read and injected while they do.
Status pump_screen(ScreenSession& s, MessageLink& link);

// A "D {id} {payload}" line for this session. Invalid data ends the peer session. `desk` starts
// the viewer when "OK" arrives and injects input on the sharing side (under the session's lock).
// While a frame arrives, the viewer's queued payloads go out, and then `meanwhile` runs (when
// given): the session's other traffic the same way (a file's chunks).
Status handle_screen_payload(const std::shared_ptr<ScreenSession>& s, std::string_view payload,
                             MessageLink& link, ScreenDesk& desk,
                             const std::function<Status()>& meanwhile = {});

// Starts the session's screen thread on `desk`; a desk that cannot start one ends the session as
// unavailable.
void open_screen_thread(ScreenDesk& desk, std::shared_ptr<ScreenSession> session);

// Reads the chunks announced by a frame header "{n} {len}" (the text after "F "): len bytes
// (4 to 900,000) in binary messages of exactly min(remaining, 32,000) bytes, all within 6 whole
// seconds of `clock`. Also used to discard the frame of an unknown session. Between the chunks,
// `meanwhile` (when given) runs: the viewer sends its input then rather than after the whole frame.
Result<FrameBody> read_frame_body(std::string_view header, MessageLink& link, Clock& clock,
                                  const std::function<Status()>& meanwhile = {});

}  // namespace kv
