// SecureChannel: one Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s transport over one TCP stream.
// Frames are a 2-byte big-endian length and that many bytes of Noise message.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/net.h"
#include "channel/invite.h"
#include "crypto/noise.h"

namespace kv {

constexpr std::size_t frame_min = 16;  // an empty plaintext still carries its tag
constexpr std::size_t frame_max = 32768;
constexpr std::size_t plaintext_max = frame_max - noise::tag_size;  // 32,752
constexpr std::size_t text_max = 2000;
constexpr std::size_t handshake_buffer = 2048;
constexpr Millis frame_deadline{4000};
constexpr Millis send_timeout{4000};

constexpr std::string_view prologue_peer = "Kestrovaline/1/peer";
constexpr std::string_view prologue_local = "Kestrovaline/1/local";
constexpr std::string_view prologue_relay = "Kestrovaline/1.1/relay";
constexpr std::string_view handshake_payload = "KV1";
constexpr std::string_view confirm_initiator = "ready";
constexpr std::string_view confirm_responder = "ok";

// The 2-byte frame header: the announced length, or nothing when it is outside 16..32,768.
std::optional<std::size_t> decode_frame_length(std::uint8_t hi, std::uint8_t lo);

class SecureChannel {
 public:
  // Runs the handshake and the ready/ok confirmation on an already connected stream. Takes the
  // stream; on failure it is closed and the error is invalid data or the socket error seen.
  static Result<SecureChannel> open(TcpStream stream, const InviteCode& invite, bool initiator,
                                    std::string_view prologue);

  // Nothing is written for a plaintext above 32,752 bytes (invalid data). Messages still queued
  // (below) are written first, so every message leaves in the order it was encrypted.
  Status send(std::span<const std::uint8_t> plaintext);
  Status send_text(std::string_view text);

  // A message that leaves without waiting for the socket: encrypted now, in order with every
  // other message, and written as the socket takes it (flush_some, or the next send). While a run
  // of queued messages must stay together (a frame's header and chunks), the caller sends nothing
  // else until unsent() is 0; it reads meanwhile.
  Status queue(std::span<const std::uint8_t> plaintext);
  // Writes what the socket takes of the queued bytes now. Timed out when none of them could be
  // written for 4 seconds (the send time-out of a blocking send).
  Status flush_some();
  std::size_t unsent() const { return out_.size() - out_at_; }
  // Until a frame starts to arrive (readable), the socket can take queued bytes (writable; only
  // while something is queued) or `waker` is woken, within t.
  Result<TcpStream::Ready> wait_ready(Millis t, Waker* waker) {
    return stream_.wait_ready(t, unsent() > 0, waker);
  }
  // One message, read within 4 seconds of the call.
  Result<std::vector<std::uint8_t>> receive_bytes();
  // receive_bytes, then at most 2,000 bytes of valid UTF-8.
  Result<std::string> receive_text();
  // Of the next message, with a plaintext of `plaintext` bytes, the bytes still to arrive (0 once
  // receive_bytes would not wait for it); nothing when the system cannot tell.
  std::optional<std::size_t> still_to_arrive(std::size_t plaintext) const;
  // True when a frame has started to arrive (or the peer closed) within t.
  Result<bool> wait_readable(Millis t) { return stream_.wait_readable(t); }

  // For fuzzing and tests: a channel over an already keyed transport, without a handshake.
  static SecureChannel from_transport_for_tests(TcpStream s, noise::TransportState t) {
    return SecureChannel(std::move(s), std::move(t));
  }

  // The handshake's transcript hash, the same on both ends of this channel and on no other: what
  // both computers can show to tell one session from another (zero without a handshake).
  const std::array<std::uint8_t, noise::hash_size>& handshake_hash() const { return handshake_hash_; }

  void close() { stream_.close(); }
  TcpStream& stream() { return stream_; }

 private:
  SecureChannel(TcpStream s, noise::TransportState t) : stream_(std::move(s)), transport_(std::move(t)) {}
  TcpStream stream_;
  noise::TransportState transport_;
  std::vector<std::uint8_t> buf_;
  std::vector<std::uint8_t> out_;  // queued frames, written up to out_at_
  std::size_t out_at_ = 0;
  Millis out_moved_{0};  // when queued bytes last moved (or the first was queued)
  std::array<std::uint8_t, noise::hash_size> handshake_hash_{};
};

}  // namespace kv
