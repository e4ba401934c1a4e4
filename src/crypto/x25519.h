// X25519 (RFC 7748) in constant time: no branch and no memory index depends on a secret.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kv::crypto {

constexpr std::size_t x25519_size = 32;

// out = X25519(scalar, point). The scalar is clamped; the point's top bit is ignored and
// non-canonical values (u >= 2^255 - 19) are accepted, both as the RFC requires. Returns false when
// the result is all zero (a low-order point), which callers must treat as a failed exchange; out is
// written either way. out may alias scalar or point.
[[nodiscard]] bool x25519(std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t point[32]);

// The public key of a private key: X25519(priv, 9).
void x25519_base(std::uint8_t pub[32], const std::uint8_t priv[32]);

}  // namespace kv::crypto
