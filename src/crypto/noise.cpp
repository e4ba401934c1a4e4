/*
 * Runs a two-message handshake from a pre-shared key and an ephemeral Diffie-Hellman exchange,
 * then yields one cipher per direction. Both sides start from the same h and ck in create() and
 * fold each token in through mix_hash, mix_key or mix_key_and_hash; the order must match on both
 * sides, or the next tag check fails. Payloads are encrypted with h as associated data, so a tag
 * also covers the transcript before it. step_ decides which call is allowed next, and split() ends
 * the sequence. A failure after mixing has begun wipes the secrets and is final.
 */
#include "crypto/noise.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/declassify.h"
#include "base/random.h"
#include "base/wipe.h"
#include "crypto/blake2s.h"
#include "crypto/chacha20poly1305.h"
#include "crypto/x25519.h"

namespace kv::noise {

namespace {

// Encryption and decryption refuse this value before they increment n_, so the counter stops here
// and cannot wrap to 0 and repeat nonces under the same key. The last usable nonce is 2^64 - 2.
constexpr std::uint64_t reserved_nonce = std::numeric_limits<std::uint64_t>::max();

// Message 1 is e (32 bytes) then the encrypted payload; message 2 likewise. Both need at least the
// key and a tag.
constexpr std::size_t min_handshake_message = dh_size + tag_size;
// 65535 - 32 - 16 = 65487 bytes; a payload of that size gives a message of exactly
// max_message_size.
constexpr std::size_t max_handshake_payload = max_message_size - dh_size - tag_size;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// ---- CipherState ----

CipherState::~CipherState() { clear(); }

CipherState::CipherState(CipherState&& other) noexcept
    : k_(other.k_), has_key_(other.has_key_), n_(other.n_) {
  // Copying the array leaves the key behind in other; two states with the same key and nonce would
  // encrypt different texts under the same pair.
  other.clear();
}

CipherState& CipherState::operator=(CipherState&& other) noexcept {
  // Without this test a self-move would wipe the key it is meant to keep.
  if (this != &other) {
    k_ = other.k_;
    has_key_ = other.has_key_;
    n_ = other.n_;
    other.clear();
  }
  return *this;
}

void CipherState::clear() {
  secure_wipe(k_.data(), k_.size());
  has_key_ = false;
  n_ = 0;
}

void CipherState::initialize_key(std::span<const std::uint8_t, key_size> key) {
  std::copy(key.begin(), key.end(), k_.begin());
  has_key_ = true;
  // Restarting at 0 relies on the key being new; setting a key again after it has encrypted
  // something would repeat its nonces.
  n_ = 0;
}

Status CipherState::encrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                                    std::vector<std::uint8_t>& out) {
  if (!has_key_) {
    if (plaintext.size() > max_message_size) return fail(ErrorKind::invalid_data);
    out.assign(plaintext.begin(), plaintext.end());
    return {};
  }
  if (plaintext.size() > max_message_size - tag_size || n_ == reserved_nonce) {
    return fail(ErrorKind::invalid_data);
  }
  // This may reallocate or overwrite out before the plaintext is read, which is why plaintext must
  // not live there.
  out.resize(plaintext.size() + tag_size);
  crypto::aead_seal(k_, n_, ad, plaintext, out.data());
  ++n_;
  return {};
}

Status CipherState::decrypt_with_ad(std::span<const std::uint8_t> ad,
                                    std::span<const std::uint8_t> ciphertext,
                                    std::vector<std::uint8_t>& out) {
  if (ciphertext.size() > max_message_size) {
    out.clear();
    return fail(ErrorKind::invalid_data);
  }
  if (!has_key_) {
    out.assign(ciphertext.begin(), ciphertext.end());
    return {};
  }
  // The length test has to come before the subtraction below: 10 - 16 would wrap to a huge size.
  // Exactly 16 bytes is valid and gives an empty plaintext.
  if (ciphertext.size() < tag_size || n_ == reserved_nonce) {
    out.clear();
    return fail(ErrorKind::invalid_data);
  }
  out.resize(ciphertext.size() - tag_size);
  if (!crypto::aead_open(k_, n_, ad, ciphertext, out.data())) {
    out.clear();
    return fail(ErrorKind::invalid_data);
  }
  // A rejected message returns above with n_ unchanged, so a forgery does not put the receiver out
  // of step with the sender.
  ++n_;
  return {};
}

// ---- HandshakeState ----

HandshakeState HandshakeState::create(bool initiator, std::span<const std::uint8_t> prologue,
                                      std::span<const std::uint8_t, key_size> psk,
                                      const std::array<std::uint8_t, dh_size>* fixed_ephemeral_private) {
  HandshakeState hs;
  hs.initiator_ = initiator;
  // InitializeSymmetric: the name is longer than HASHLEN, so h = HASH(protocol_name); ck = h.
  crypto::blake2s_256(hs.h_, as_bytes(protocol_name));
  hs.ck_ = hs.h_;
  // The prologue is hashed but not sent, so both sides must pass the same bytes. An empty one
  // still changes h.
  hs.mix_hash(prologue);
  std::copy(psk.begin(), psk.end(), hs.psk_.begin());
  // This side's ephemeral key pair for its "e" token, drawn now so that the message functions
  // cannot fail for want of randomness.
  if (fixed_ephemeral_private != nullptr) {
    hs.e_private_ = *fixed_ephemeral_private;
  } else {
    random_bytes(hs.e_private_);
  }
  crypto::x25519_base(hs.e_public_, hs.e_private_);
  hs.step_ = Step::message1;
  return hs;
}

HandshakeState::~HandshakeState() {
  wipe_secrets();
  // h_ is wiped here and not in wipe_secrets(), because handshake_hash() must still work after
  // split().
  secure_wipe(h_.data(), h_.size());
}

HandshakeState::HandshakeState(HandshakeState&& other) noexcept { *this = std::move(other); }

HandshakeState& HandshakeState::operator=(HandshakeState&& other) noexcept {
  if (this != &other) {
    initiator_ = other.initiator_;
    step_ = other.step_;
    cipher_ = std::move(other.cipher_);
    ck_ = other.ck_;
    h_ = other.h_;
    psk_ = other.psk_;
    e_private_ = other.e_private_;
    e_public_ = other.e_public_;
    re_ = other.re_;
    // Runs last, since it changes other.step_ and wipes the keys copied above. The source then
    // refuses further messages.
    other.fail_and_wipe();
  }
  return *this;
}

void HandshakeState::wipe_secrets() {
  cipher_.clear();
  secure_wipe(ck_.data(), ck_.size());
  secure_wipe(psk_.data(), psk_.size());
  secure_wipe(e_private_.data(), e_private_.size());
}

void HandshakeState::fail_and_wipe() {
  wipe_secrets();
  // No branch in write_message, read_message or split accepts this step, so later calls all fail.
  step_ = Step::failed;
}

// ---- SymmetricState ----

void HandshakeState::mix_hash(std::span<const std::uint8_t> data) {
  crypto::Blake2s b;
  b.update(h_);
  b.update(data);
  b.finish(h_.data());
}

void HandshakeState::mix_key(std::span<const std::uint8_t> input_key_material) {
  std::array<std::uint8_t, key_size> temp_k;
  crypto::noise_hkdf(ck_, input_key_material, ck_, temp_k);
  // Also resets the nonce, so each handshake payload is encrypted with nonce 0 under its own key.
  cipher_.initialize_key(temp_k);
  secure_wipe(temp_k.data(), temp_k.size());
}

void HandshakeState::mix_key_and_hash(std::span<const std::uint8_t> input_key_material) {
  std::array<std::uint8_t, hash_size> temp_h;
  std::array<std::uint8_t, key_size> temp_k;
  crypto::noise_hkdf(ck_, input_key_material, ck_, temp_h, temp_k);
  // Feeding temp_h into h makes the transcript hash, and not only the keys, depend on the input.
  mix_hash(temp_h);
  cipher_.initialize_key(temp_k);
  secure_wipe(temp_h.data(), temp_h.size());
  secure_wipe(temp_k.data(), temp_k.size());
}

Status HandshakeState::encrypt_and_hash(std::span<const std::uint8_t> plaintext,
                                        std::vector<std::uint8_t>& out) {
  Status s = cipher_.encrypt_with_ad(h_, plaintext, out);
  if (!s) return s;
  // Must follow the encryption: the associated data is h before this ciphertext, and the peer
  // computes the same. The tag is hashed too, as part of out.
  mix_hash(out);
  return {};
}

Status HandshakeState::decrypt_and_hash(std::span<const std::uint8_t> ciphertext,
                                        std::vector<std::uint8_t>& out) {
  Status s = cipher_.decrypt_with_ad(h_, ciphertext, out);
  if (!s) return s;
  // Hashes the ciphertext, as the sender did, and only once its tag has been accepted.
  mix_hash(ciphertext);
  return {};
}

Status HandshakeState::mix_key_dh_ee() {
  std::array<std::uint8_t, dh_size> dh;
  bool ok = crypto::x25519(dh, e_private_, re_);
  declassify(ok);  // an all-zero result ends the handshake in the open
  if (ok) mix_key(dh);
  secure_wipe(dh.data(), dh.size());
  // The ephemeral private key has done its only job.
  secure_wipe(e_private_.data(), e_private_.size());
  // Returns only after both wipes, so the failure path leaves neither the shared secret nor the
  // private key behind.
  if (!ok) return fail(ErrorKind::invalid_data);
  return {};
}

// ---- Messages ----

Status HandshakeState::write_message(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  // A call out of turn falls through both tests and changes neither the state nor out.
  if (initiator_ && step_ == Step::message1) return write_initiation(payload, out);
  if (!initiator_ && step_ == Step::message2) return write_response(payload, out);
  return fail(ErrorKind::invalid_data);
}

Status HandshakeState::read_message(std::span<const std::uint8_t> message,
                                    std::vector<std::uint8_t>& payload_out) {
  if (!initiator_ && step_ == Step::message1) return read_initiation(message, payload_out);
  if (initiator_ && step_ == Step::message2) return read_response(message, payload_out);
  payload_out.clear();
  return fail(ErrorKind::invalid_data);
}

// -> psk, e
Status HandshakeState::write_initiation(std::span<const std::uint8_t> payload,
                                        std::vector<std::uint8_t>& out) {
  // Checked before any mixing, so the caller can retry with a smaller payload.
  if (payload.size() > max_handshake_payload) return fail(ErrorKind::invalid_data);
  std::vector<std::uint8_t> msg;
  msg.reserve(dh_size + payload.size() + tag_size);

  // psk
  mix_key_and_hash(psk_);
  secure_wipe(psk_.data(), psk_.size());

  // e (in a psk handshake its public key is also mixed into the key)
  msg.insert(msg.end(), e_public_.begin(), e_public_.end());
  mix_hash(e_public_);
  mix_key(e_public_);

  // payload
  std::vector<std::uint8_t> ct;
  if (!encrypt_and_hash(payload, ct)) {
    // ck_ and h_ have moved on and the psk is wiped, so this message cannot be tried again.
    fail_and_wipe();
    return fail(ErrorKind::invalid_data);
  }
  msg.insert(msg.end(), ct.begin(), ct.end());

  // out is replaced only on success, and after payload has been read.
  out = std::move(msg);
  step_ = Step::message2;
  return {};
}

// -> psk, e  (responder side)
Status HandshakeState::read_initiation(std::span<const std::uint8_t> message,
                                       std::vector<std::uint8_t>& payload_out) {
  payload_out.clear();
  // The minimum is 32 + 16 = 48 bytes, an empty payload. It also keeps the 32-byte copy and the
  // subspan below within the message.
  if (message.size() < min_handshake_message || message.size() > max_message_size) {
    fail_and_wipe();
    return fail(ErrorKind::invalid_data);
  }

  // psk
  mix_key_and_hash(psk_);
  secure_wipe(psk_.data(), psk_.size());

  // e
  std::copy(message.begin(), message.begin() + dh_size, re_.begin());
  mix_hash(re_);
  mix_key(re_);

  // payload
  std::vector<std::uint8_t> payload;
  if (!decrypt_and_hash(message.subspan(dh_size), payload)) {
    fail_and_wipe();
    return fail(ErrorKind::invalid_data);
  }
  payload_out = std::move(payload);
  step_ = Step::message2;
  return {};
}

// <- e, ee
Status HandshakeState::write_response(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  if (payload.size() > max_handshake_payload) return fail(ErrorKind::invalid_data);
  std::vector<std::uint8_t> msg;
  msg.reserve(dh_size + payload.size() + tag_size);

  // e
  msg.insert(msg.end(), e_public_.begin(), e_public_.end());
  mix_hash(e_public_);
  mix_key(e_public_);

  // ee
  if (!mix_key_dh_ee()) {
    fail_and_wipe();
    return fail(ErrorKind::invalid_data);
  }

  // payload
  std::vector<std::uint8_t> ct;
  if (!encrypt_and_hash(payload, ct)) {
    fail_and_wipe();
    return fail(ErrorKind::invalid_data);
  }
  msg.insert(msg.end(), ct.begin(), ct.end());

  out = std::move(msg);
  step_ = Step::finished;
  return {};
}

// <- e, ee  (initiator side)
Status HandshakeState::read_response(std::span<const std::uint8_t> message,
                                     std::vector<std::uint8_t>& payload_out) {
  payload_out.clear();
  if (message.size() < min_handshake_message || message.size() > max_message_size) {
    fail_and_wipe();
    return fail(ErrorKind::invalid_data);
  }

  // e
  std::copy(message.begin(), message.begin() + dh_size, re_.begin());
  mix_hash(re_);
  mix_key(re_);

  // ee
  if (!mix_key_dh_ee()) {
    fail_and_wipe();
    return fail(ErrorKind::invalid_data);
  }

  // payload
  std::vector<std::uint8_t> payload;
  if (!decrypt_and_hash(message.subspan(dh_size), payload)) {
    fail_and_wipe();
    return fail(ErrorKind::invalid_data);
  }
  payload_out = std::move(payload);
  step_ = Step::finished;
  return {};
}

Result<TransportState> HandshakeState::split() {
  if (step_ != Step::finished) return fail(ErrorKind::invalid_data);
  std::array<std::uint8_t, key_size> k1, k2;
  // Both sides derive the same k1 and k2 from ck_. k1 becomes the initiator's send and the
  // responder's recv key, k2 the reverse.
  crypto::noise_hkdf(ck_, {}, k1, k2);
  TransportState ts;
  (initiator_ ? ts.send : ts.recv).initialize_key(k1);
  (initiator_ ? ts.recv : ts.send).initialize_key(k2);
  secure_wipe(k1.data(), k1.size());
  secure_wipe(k2.data(), k2.size());
  wipe_secrets();
  // Blocks a second split, which would start from a wiped ck_.
  step_ = Step::split_done;
  return ts;
}

}  // namespace kv::noise
