// X25519 (RFC 7748) in constant time: no branch and no memory index depends on a secret.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace kv::crypto {

constexpr std::size_t x25519_size = 32;

// out = X25519(scalar, point). The scalar is clamped; the point's top bit is ignored and
// non-canonical values (u >= 2^255 - 19) are accepted, both as the RFC requires. Returns false when
// the result is all zero (a low-order point), which callers must treat as a failed exchange; out is
// written either way. out may alias scalar or point.
[[nodiscard]] bool x25519(std::span<std::uint8_t, x25519_size> out,
                          std::span<const std::uint8_t, x25519_size> scalar,
                          std::span<const std::uint8_t, x25519_size> point);

// The public key of a private key: X25519(priv, 9).
void x25519_base(std::span<std::uint8_t, x25519_size> pub, std::span<const std::uint8_t, x25519_size> priv);

}  // namespace kv::crypto
