// Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s (Noise Protocol Framework, revision 34):
//
//   NNpsk0:
//     -> psk, e
//     <- e, ee
//
// Every failure is ErrorKind::invalid_data: a short, long or forged message, an all-zero DH result,
// a call out of turn, an exhausted nonce.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kv::noise {

constexpr std::size_t key_size = 32, tag_size = 16, dh_size = 32, hash_size = 32;
constexpr std::size_t max_message_size = 65535;  // every Noise message, handshake or transport
constexpr std::string_view protocol_name = "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s";

// One direction's cipher: key k (or none) and nonce n. Wipes its key in the destructor; move-only.
class CipherState {
 public:
  CipherState() = default;
  ~CipherState();
  CipherState(CipherState&& other) noexcept;
  CipherState& operator=(CipherState&& other) noexcept;
  CipherState(const CipherState&) = delete;
  CipherState& operator=(const CipherState&) = delete;

  // InitializeKey: sets the key and resets the nonce to 0.
  void initialize_key(std::span<const std::uint8_t, key_size> key);
  // EncryptWithAd: out = ciphertext || tag (or plaintext unchanged when there is no key). Fails when
  // the result would exceed max_message_size or the nonce is exhausted. plaintext must not live in out.
  Status encrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                         std::vector<std::uint8_t>& out);
  // DecryptWithAd: out = plaintext. The nonce advances only on success; on failure out is empty.
  // ciphertext must not live in out.
  Status decrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
                         std::vector<std::uint8_t>& out);
  // SetNonce, for out-of-order transports and tests; 2^64 - 1 is reserved and makes every later
  // encryption and decryption fail.
  void set_nonce(std::uint64_t n) { n_ = n; }
  std::uint64_t nonce() const { return n_; }
  bool has_key() const { return has_key_; }
  // Forgets the key (wiped) and the nonce.
  void clear();

 private:
  std::array<std::uint8_t, key_size> k_{};
  bool has_key_ = false;
  std::uint64_t n_ = 0;
};

struct TransportState {  // for THIS side's role
  CipherState send;
  CipherState recv;
};

class HandshakeState {  // move-only, wipes secrets on destruction and on every exit path
 public:
  // NNpsk0 only. fixed_ephemeral_private: tests only (vectors); otherwise a fresh key from
  // kv::random_bytes.
  static HandshakeState create(bool initiator, std::span<const std::uint8_t> prologue,
                               std::span<const std::uint8_t, key_size> psk,
                               const std::array<std::uint8_t, dh_size>* fixed_ephemeral_private = nullptr);
  ~HandshakeState();
  HandshakeState(HandshakeState&& other) noexcept;
  HandshakeState& operator=(HandshakeState&& other) noexcept;
  HandshakeState(const HandshakeState&) = delete;
  HandshakeState& operator=(const HandshakeState&) = delete;

  // The next message of this side (message 1 for the initiator, 2 for the responder); out is
  // replaced by it. invalid_data if called out of turn or the payload is too large (state unchanged),
  // or when the DH result is all zero (the handshake is then dead).
  Status write_message(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
  // The peer's next message; payload_out is replaced by its payload. invalid_data on any failure
  // (short or oversized message, bad tag, all-zero DH, out of turn); a failed read kills the
  // handshake: every later call fails too.
  Status read_message(std::span<const std::uint8_t> message, std::vector<std::uint8_t>& payload_out);
  bool finished() const { return step_ == Step::finished; }
  // Only after finished(), and once: initiator send = c1, responder send = c2. Wipes the chaining key.
  Result<TransportState> split();
  // h: the transcript hash, for channel binding after the handshake.
  std::array<std::uint8_t, hash_size> handshake_hash() const { return h_; }

 private:
  enum class Step { message1, message2, finished, split_done, failed };
  HandshakeState() = default;

  // SymmetricState
  void mix_hash(std::span<const std::uint8_t> data);
  void mix_key(std::span<const std::uint8_t> input_key_material);
  void mix_key_and_hash(std::span<const std::uint8_t> input_key_material);
  Status encrypt_and_hash(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out);
  Status decrypt_and_hash(std::span<const std::uint8_t> ciphertext, std::vector<std::uint8_t>& out);
  // MixKey(DH(e, re)); fails on an all-zero result.
  Status mix_key_dh_ee();

  // The four message functions, named after what they do for this side.
  Status write_initiation(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
  Status read_initiation(std::span<const std::uint8_t> message, std::vector<std::uint8_t>& payload_out);
  Status write_response(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
  Status read_response(std::span<const std::uint8_t> message, std::vector<std::uint8_t>& payload_out);

  // Wipes every secret and makes the state unusable.
  void fail_and_wipe();
  void wipe_secrets();

  bool initiator_ = false;
  Step step_ = Step::failed;
  CipherState cipher_;
  std::array<std::uint8_t, hash_size> ck_{};
  std::array<std::uint8_t, hash_size> h_{};
  std::array<std::uint8_t, key_size> psk_{};
  std::array<std::uint8_t, dh_size> e_private_{};
  std::array<std::uint8_t, dh_size> e_public_{};
  std::array<std::uint8_t, dh_size> re_{};
};

}  // namespace kv::noise
