#include "channel/channel.h"

#include <array>
#include <chrono>

#include "base/utf8.h"

namespace kv {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool equals_text(const std::vector<std::uint8_t>& b, std::string_view s) {
  return b.size() == s.size() && std::equal(b.begin(), b.end(), s.begin(), [](std::uint8_t x, char c) {
           return x == static_cast<std::uint8_t>(c);
         });
}

Millis now_ms() {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

// Reads one whole frame under one deadline: the receive time-out before each read is the time
// left, so a peer that trickles bytes cannot stretch a frame past 4 seconds.
Result<std::vector<std::uint8_t>> read_frame(TcpStream& s, std::vector<std::uint8_t>& buf) {
  const Millis deadline = now_ms() + frame_deadline;
  auto read_fully = [&](std::span<std::uint8_t> out) -> Status {
    std::size_t done = 0;
    while (done < out.size()) {
      Millis left = deadline - now_ms();
      if (left.count() <= 0) return fail(ErrorKind::timed_out);
      if (auto r = s.set_recv_timeout(left); !r) return fail(r.error());
      auto n = s.read_some(out.subspan(done));
      if (!n) {
        if (n.error().kind == ErrorKind::would_block || n.error().kind == ErrorKind::timed_out)
          return fail(ErrorKind::timed_out);
        return fail(n.error());
      }
      if (*n == 0) return fail(ErrorKind::end_of_input);
      done += *n;
    }
    return {};
  };
  std::array<std::uint8_t, 2> hdr{};
  if (auto r = read_fully(hdr); !r) return fail(r.error());
  auto len = decode_frame_length(hdr[0], hdr[1]);
  if (!len) return fail(ErrorKind::invalid_data);
  buf.resize(*len);
  if (auto r = read_fully(buf); !r) return fail(r.error());
  return std::move(buf);
}

Status write_frame(TcpStream& s, std::span<const std::uint8_t> msg) {
  if (msg.size() < frame_min || msg.size() > frame_max) return fail(ErrorKind::invalid_data);
  // One write for header and body keeps small messages in one segment (TCP_NODELAY is on).
  std::vector<std::uint8_t> out(2 + msg.size());
  out[0] = static_cast<std::uint8_t>(msg.size() >> 8);
  out[1] = static_cast<std::uint8_t>(msg.size() & 0xFF);
  std::copy(msg.begin(), msg.end(), out.begin() + 2);
  return s.write_all(out);
}

// A handshake message is shorter than a transport frame's minimum only if it is malformed; both
// messages of NNpsk0 carry 32 bytes of key plus payload and tag.
Status write_handshake_frame(TcpStream& s, std::span<const std::uint8_t> msg) {
  if (msg.size() > handshake_buffer) return fail(ErrorKind::invalid_data);
  return write_frame(s, msg);
}

struct Handshaken {
  noise::TransportState transport;
  std::array<std::uint8_t, noise::hash_size> hash;
};

Result<Handshaken> handshake(TcpStream& s, const InviteCode& invite, bool initiator,
                             std::string_view prologue) {
  auto hs = noise::HandshakeState::create(initiator, bytes_of(prologue),
                                          std::span<const std::uint8_t, 32>(invite.psk));
  std::vector<std::uint8_t> msg, payload, frame_buf;
  auto write_step = [&]() -> Status {
    msg.clear();
    if (auto r = hs.write_message(bytes_of(handshake_payload), msg); !r) return r;
    return write_handshake_frame(s, msg);
  };
  auto read_step = [&]() -> Status {
    auto f = read_frame(s, frame_buf);
    if (!f) return fail(f.error());
    if (f->size() > handshake_buffer) return fail(ErrorKind::invalid_data);
    payload.clear();
    if (auto r = hs.read_message(*f, payload); !r) return fail(ErrorKind::invalid_data);
    if (!equals_text(payload, handshake_payload)) return fail(ErrorKind::invalid_data);
    return {};
  };
  if (initiator) {
    if (auto r = write_step(); !r) return fail(r.error());
    if (auto r = read_step(); !r) return fail(r.error());
  } else {
    if (auto r = read_step(); !r) return fail(r.error());
    if (auto r = write_step(); !r) return fail(r.error());
  }
  if (!hs.finished()) return fail(ErrorKind::invalid_data);
  const auto hash = hs.handshake_hash();
  auto transport = hs.split();
  if (!transport) return fail(transport.error());
  return Handshaken{std::move(*transport), hash};
}

}  // namespace

std::optional<std::size_t> decode_frame_length(std::uint8_t hi, std::uint8_t lo) {
  std::size_t len = static_cast<std::size_t>(hi) << 8 | lo;
  if (len < frame_min || len > frame_max) return std::nullopt;
  return len;
}

Result<SecureChannel> SecureChannel::open(TcpStream stream, const InviteCode& invite, bool initiator,
                                          std::string_view prologue) {
  // Any failure below drops `stream`, which closes it: no half-open channel survives.
  if (auto r = stream.set_nonblocking(false); !r) return fail(r.error());
  if (auto r = stream.set_nodelay(true); !r) return fail(r.error());
  if (auto r = stream.set_send_timeout(send_timeout); !r) return fail(r.error());
  auto t = handshake(stream, invite, initiator, prologue);
  if (!t) return fail(t.error());
  SecureChannel ch(std::move(stream), std::move(t->transport));
  ch.handshake_hash_ = t->hash;
  if (initiator) {
    if (auto r = ch.send_text(confirm_initiator); !r) return fail(r.error());
    auto reply = ch.receive_bytes();
    if (!reply) return fail(reply.error());
    if (!equals_text(*reply, confirm_responder)) return fail(ErrorKind::invalid_data);
  } else {
    auto hello = ch.receive_bytes();
    if (!hello) return fail(hello.error());
    if (!equals_text(*hello, confirm_initiator)) return fail(ErrorKind::invalid_data);
    if (auto r = ch.send_text(confirm_responder); !r) return fail(r.error());
  }
  return ch;
}

Status SecureChannel::send(std::span<const std::uint8_t> plaintext) {
  if (unsent() > 0) {
    // Behind what is queued: the whole rest leaves in one blocking write.
    if (auto r = queue(plaintext); !r) return r;
    auto r = stream_.write_all(std::span(out_).subspan(out_at_));
    out_.clear();
    out_at_ = 0;
    return r;
  }
  if (plaintext.size() > plaintext_max) return fail(ErrorKind::invalid_data);
  std::vector<std::uint8_t> ct;
  ct.reserve(plaintext.size() + noise::tag_size);
  if (auto r = transport_.send.encrypt_with_ad({}, plaintext, ct); !r) return r;
  return write_frame(stream_, ct);
}

Status SecureChannel::queue(std::span<const std::uint8_t> plaintext) {
  if (plaintext.size() > plaintext_max) return fail(ErrorKind::invalid_data);
  std::vector<std::uint8_t> ct;
  ct.reserve(plaintext.size() + noise::tag_size);
  if (auto r = transport_.send.encrypt_with_ad({}, plaintext, ct); !r) return r;
  if (ct.size() < frame_min || ct.size() > frame_max) return fail(ErrorKind::invalid_data);
  if (unsent() == 0) {
    out_.clear();
    out_at_ = 0;
    out_moved_ = now_ms();
  }
  out_.push_back(static_cast<std::uint8_t>(ct.size() >> 8));
  out_.push_back(static_cast<std::uint8_t>(ct.size() & 0xFF));
  out_.insert(out_.end(), ct.begin(), ct.end());
  return {};
}

Status SecureChannel::flush_some() {
  while (unsent() > 0) {
    auto n = stream_.write_now(std::span(out_).subspan(out_at_));
    if (!n) return fail(n.error());
    if (*n == 0) {
      if (now_ms() - out_moved_ >= send_timeout) return fail(ErrorKind::timed_out);
      return {};
    }
    out_at_ += *n;
    out_moved_ = now_ms();
  }
  out_.clear();
  out_at_ = 0;
  return {};
}

Status SecureChannel::send_text(std::string_view text) { return send(bytes_of(text)); }

Result<std::vector<std::uint8_t>> SecureChannel::receive_bytes() {
  auto f = read_frame(stream_, buf_);
  if (!f) return fail(f.error());
  std::vector<std::uint8_t> pt;
  pt.reserve(f->size());
  auto r = transport_.recv.decrypt_with_ad({}, *f, pt);
  buf_ = std::move(*f);  // keep the allocation for the next frame
  if (!r) return fail(ErrorKind::invalid_data);
  return pt;
}

std::optional<std::size_t> SecureChannel::still_to_arrive(std::size_t plaintext) const {
  const auto unread = stream_.bytes_unread();
  if (!unread) return std::nullopt;
  const std::size_t whole = 2 + plaintext + noise::tag_size;  // length header, ciphertext, tag
  return *unread >= whole ? 0 : whole - *unread;
}

Result<std::string> SecureChannel::receive_text() {
  auto b = receive_bytes();
  if (!b) return fail(b.error());
  if (b->size() > text_max) return fail(ErrorKind::invalid_data);
  std::string s(b->begin(), b->end());
  if (!is_valid_utf8(s)) return fail(ErrorKind::invalid_data);
  return s;
}

}  // namespace kv
