#include "screen/screen.h"

#include <algorithm>

namespace kv {

std::shared_ptr<ScreenSession> new_screen_session(u128 id, bool sharing, bool control, Instant now) {
  return std::make_shared<ScreenSession>(id, sharing, control, now);
}

void close_screen(ScreenSession& s, std::string_view reason) {
  std::scoped_lock l(s.mu_);
  if (s.closed_.load(std::memory_order_relaxed)) return;
  s.close_reason_ = std::string(reason);
  s.closed_.store(true, std::memory_order_release);
}

std::string screen_status_text(ScreenSession& s) {
  std::scoped_lock l(s.mu_);
  if (s.closed_.load(std::memory_order_relaxed)) return s.close_reason_;
  return std::string(screen_text_waiting);
}

bool screen_timed_out(const ScreenSession& s, Instant now) {
  return whole_seconds(s.created, now) > screen_consent_limit_s;
}

Result<FrameBody> read_frame_body(std::string_view header, SecureChannel& channel, Clock& clock) {
  const Instant start = clock.now();
  const auto blank = header.find(' ');
  if (blank == std::string_view::npos || blank == 0) return fail(ErrorKind::invalid_data);
  auto number = u64_parse_decimal(header.substr(0, blank));
  auto len = u64_parse_decimal(header.substr(blank + 1));
  if (!number || !len || *len < frame_size_min || *len > frame_size_max) return fail(ErrorKind::invalid_data);

  FrameBody body{*number, {}};
  body.bytes.reserve(static_cast<std::size_t>(*len));
  while (body.bytes.size() < *len) {
    const std::size_t due =
        std::min<std::size_t>(static_cast<std::size_t>(*len) - body.bytes.size(), frame_chunk_size);
    auto chunk = channel.receive_bytes();
    if (!chunk) return fail(chunk.error());
    if (chunk->size() != due) return fail(ErrorKind::invalid_data);
    if (whole_seconds(start, clock.now()) > frame_read_limit_s) return fail(ErrorKind::invalid_data);
    body.bytes.insert(body.bytes.end(), chunk->begin(), chunk->end());
  }
  return body;
}

Status handle_screen_payload(ScreenSession& s, std::string_view payload, SecureChannel& channel,
                             Clock& clock) {
  if (payload == "END") {
    close_screen(s, screen_reason_remote_end);
    return {};
  }
  if (payload.starts_with("F ")) {
    if (s.sharing) return fail(ErrorKind::invalid_data);  // frames only ever flow towards the viewer
    auto frame = read_frame_body(payload.substr(2), channel, clock);
    if (!frame) return fail(frame.error());
    if (s.closed()) return {};  // a frame already on its way when the session closed
    return fail(ErrorKind::invalid_data);
  }
  return {};
}

}  // namespace kv
