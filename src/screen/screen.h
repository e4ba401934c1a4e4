// One remote-desktop session, in either role, as the peer session sees it: identity, side, mode,
// closing and the status line. Frames, input and the windows build on this record.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/u128.h"
#include "channel/channel.h"

namespace kv {

constexpr std::string_view screen_text_waiting = "Desktop · in attesa di consenso locale";
constexpr std::string_view screen_reason_remote_end = "Desktop chiuso dall’altro computer";
constexpr std::string_view screen_reason_local_end = "Desktop terminato localmente";
constexpr std::string_view screen_reason_timed_out = "Desktop scaduto o senza risposta";

constexpr std::int64_t screen_consent_limit_s = 150;  // a request nobody answered
constexpr std::size_t frame_chunk_size = 32000;       // under the channel's 32,752-byte message
constexpr std::size_t frame_size_min = 4;
constexpr std::size_t frame_size_max = 900000;
constexpr std::int64_t frame_read_limit_s = 6;

class ScreenSession {
 public:
  ScreenSession(u128 id, bool sharing, bool control, Instant created)
      : id(id), sharing(sharing), control(control), created(created) {}
  ScreenSession(const ScreenSession&) = delete;
  ScreenSession& operator=(const ScreenSession&) = delete;

  // Fixed at creation; readable without the lock.
  const u128 id;
  const bool sharing;  // true on the assisted computer
  const bool control;  // "ASK CONTROL" rather than "ASK VIEW"
  const Instant created;

  // Set once, under mu_, by the first close; polled without the lock.
  bool closed() const { return closed_.load(std::memory_order_acquire); }

 private:
  friend void close_screen(ScreenSession& s, std::string_view reason);
  friend std::string screen_status_text(ScreenSession& s);

  std::mutex mu_;
  std::string close_reason_;  // guarded by mu_; meaningful once closed_ is set
  std::atomic<bool> closed_{false};
};

std::shared_ptr<ScreenSession> new_screen_session(u128 id, bool sharing, bool control, Instant now);

// The first close wins: a later one keeps the first reason.
void close_screen(ScreenSession& s, std::string_view reason);

// The close reason once closed, else the waiting text.
std::string screen_status_text(ScreenSession& s);

// A session nobody accepted within 150 whole seconds of its creation.
bool screen_timed_out(const ScreenSession& s, Instant now);

// A "D {id} {payload}" line for this session. "END" closes it; a frame announcement is read off
// the channel so the stream stays in step, and is invalid data unless the session is closed
// (no frame is ever due to a session that has not been accepted). Other payloads are ignored
// while the session has not been accepted.
Status handle_screen_payload(ScreenSession& s, std::string_view payload, SecureChannel& channel,
                             Clock& clock = system_clock());

struct FrameBody {
  std::uint64_t number = 0;
  std::vector<std::uint8_t> bytes;
};

// Reads the chunks announced by a frame header "{n} {len}" (the text after "F "): len bytes in
// binary messages of exactly min(remaining, 32,000) bytes, all within 6 whole seconds.
Result<FrameBody> read_frame_body(std::string_view header, SecureChannel& channel,
                                  Clock& clock = system_clock());

}  // namespace kv
