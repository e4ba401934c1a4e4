// The sizes of keys, nonces, digests and tags are part of the crypto functions' types: a buffer of
// the wrong length must not compile (a 16-byte key where 32 are needed, a digest of 16). Checked
// here at compile time for each function; the right sizes are checked alongside, so that a wrong
// check cannot pass by rejecting everything.
#include <array>
#include <cstdint>
#include <span>

#include "crypto/blake2s.h"
#include "crypto/chacha20poly1305.h"
#include "crypto/noise.h"
#include "crypto/x25519.h"

namespace kv::crypto {
namespace {

template <std::size_t N>
using Buf = std::array<std::uint8_t, N>;
using Msg = std::span<const std::uint8_t>;

template <std::size_t Out, std::size_t Scalar, std::size_t Point>
concept x25519_takes = requires(Buf<Out>& out, const Buf<Scalar>& scalar, const Buf<Point>& point) {
  x25519(out, scalar, point);
  x25519_base(out, scalar);
};
static_assert(x25519_takes<32, 32, 32>);
static_assert(!x25519_takes<16, 32, 32>);
static_assert(!x25519_takes<32, 16, 32>);
static_assert(!x25519_takes<32, 32, 16>);
static_assert(!x25519_takes<64, 32, 32>);

// Plain arrays too: they decayed to pointers of any length before.
template <std::size_t Priv>
concept x25519_base_takes_array = requires(std::uint8_t (&pub)[32], const std::uint8_t (&priv)[Priv]) {
  x25519_base(pub, priv);
};
static_assert(x25519_base_takes_array<32>);
static_assert(!x25519_base_takes_array<16>);

template <std::size_t Out, std::size_t Key, std::size_t Nonce>
concept chacha20_takes = requires(Buf<Out>& out, const Buf<Key>& key, const Buf<Nonce>& nonce,
                                  std::uint8_t* p) {
  chacha20_block(out, key, 0u, nonce);
  chacha20_xor(p, p, 0, key, 0u, nonce);
};
static_assert(chacha20_takes<64, 32, 12>);
static_assert(!chacha20_takes<32, 32, 12>);
static_assert(!chacha20_takes<64, 16, 12>);
static_assert(!chacha20_takes<64, 32, 8>);

template <std::size_t Tag, std::size_t Key>
concept poly1305_takes = requires(Buf<Tag>& tag, const Buf<Key>& key, Poly1305& mac, Msg m) {
  poly1305(tag, key, m);
  Poly1305(key);
  mac.finish(tag);
};
static_assert(poly1305_takes<16, 32>);
static_assert(!poly1305_takes<32, 32>);
static_assert(!poly1305_takes<16, 16>);

template <std::size_t Key, std::size_t Nonce>
concept aead_takes = requires(const Buf<Key>& key, const Buf<Nonce>& nonce, Msg m, std::uint8_t* out) {
  aead_seal(key, nonce, m, m, out);
};
static_assert(aead_takes<32, 12>);
static_assert(!aead_takes<16, 12>);
static_assert(!aead_takes<32, 8>);

template <std::size_t Digest>
concept blake2s_takes = requires(Buf<Digest>& d, Msg m) {
  blake2s_256(d, m);
  hmac_blake2s(d, m, m);
};
static_assert(blake2s_takes<32>);
static_assert(!blake2s_takes<16>);
static_assert(!blake2s_takes<64>);

template <std::size_t Ck, std::size_t Out>
concept hkdf_takes = requires(const Buf<Ck>& ck, Buf<Out>& o, Msg m) {
  noise_hkdf(ck, m, o, o);
  noise_hkdf(ck, m, o, o, o);
};
static_assert(hkdf_takes<32, 32>);
static_assert(!hkdf_takes<16, 32>);
static_assert(!hkdf_takes<32, 16>);

template <std::size_t Psk>
concept handshake_takes = requires(const Buf<Psk>& psk, Msg m) {
  noise::HandshakeState::create(true, m, psk);
};
static_assert(handshake_takes<noise::key_size>);
static_assert(!handshake_takes<16>);

template <std::size_t Key>
concept cipher_key_takes = requires(const Buf<Key>& key, noise::CipherState& c) {
  c.initialize_key(key);
};
static_assert(cipher_key_takes<noise::key_size>);
static_assert(!cipher_key_takes<16>);

}  // namespace
}  // namespace kv::crypto
