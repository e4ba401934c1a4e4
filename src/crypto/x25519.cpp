#include "crypto/x25519.h"

#include <cstring>

#include "base/wipe.h"

namespace kv::crypto {

namespace {

// Field elements modulo p = 2^255 - 19 in radix 2^51: five limbs, value = sum v[i] 2^(51 i).
// Limbs are kept below 2^54 between operations; mul and sq accept that and return limbs below
// 2^51 + 2^13, so sums and the 4p-offset differences of their results stay in range.
using u128 = unsigned __int128;
struct Fe {
  std::uint64_t v[5];
};

constexpr std::uint64_t mask51 = (std::uint64_t{1} << 51) - 1;

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

inline void fe_from_bytes(Fe& h, const std::uint8_t s[32]) {
  // The top bit (255) is masked off by the last limb's mask.
  h.v[0] = load64(s) & mask51;
  h.v[1] = (load64(s + 6) >> 3) & mask51;
  h.v[2] = (load64(s + 12) >> 6) & mask51;
  h.v[3] = (load64(s + 19) >> 1) & mask51;
  h.v[4] = (load64(s + 24) >> 12) & mask51;
}

inline void fe_add(Fe& h, const Fe& f, const Fe& g) {
  for (int i = 0; i < 5; ++i) h.v[i] = f.v[i] + g.v[i];
}

// h = f - g + 4p, so no limb goes negative for g's limbs below 2^53.
inline void fe_sub(Fe& h, const Fe& f, const Fe& g) {
  h.v[0] = f.v[0] + ((mask51 - 18) << 2) - g.v[0];
  for (int i = 1; i < 5; ++i) h.v[i] = f.v[i] + (mask51 << 2) - g.v[i];
}

// Carries the five 128-bit column sums into limbs; the carry out of the top limb wraps as times 19.
inline void fe_carry_wide(Fe& h, u128 t0, u128 t1, u128 t2, u128 t3, u128 t4) {
  t1 += static_cast<std::uint64_t>(t0 >> 51);
  t2 += static_cast<std::uint64_t>(t1 >> 51);
  t3 += static_cast<std::uint64_t>(t2 >> 51);
  t4 += static_cast<std::uint64_t>(t3 >> 51);
  std::uint64_t r0 = (static_cast<std::uint64_t>(t0) & mask51) + static_cast<std::uint64_t>(t4 >> 51) * 19;
  h.v[1] = (static_cast<std::uint64_t>(t1) & mask51) + (r0 >> 51);
  h.v[0] = r0 & mask51;
  h.v[2] = static_cast<std::uint64_t>(t2) & mask51;
  h.v[3] = static_cast<std::uint64_t>(t3) & mask51;
  h.v[4] = static_cast<std::uint64_t>(t4) & mask51;
}

inline void fe_mul(Fe& h, const Fe& f, const Fe& g) {
  const std::uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const std::uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
  const std::uint64_t g1_19 = g1 * 19, g2_19 = g2 * 19, g3_19 = g3 * 19, g4_19 = g4 * 19;
  u128 t0 = static_cast<u128>(f0) * g0 + static_cast<u128>(f1) * g4_19 + static_cast<u128>(f2) * g3_19 +
            static_cast<u128>(f3) * g2_19 + static_cast<u128>(f4) * g1_19;
  u128 t1 = static_cast<u128>(f0) * g1 + static_cast<u128>(f1) * g0 + static_cast<u128>(f2) * g4_19 +
            static_cast<u128>(f3) * g3_19 + static_cast<u128>(f4) * g2_19;
  u128 t2 = static_cast<u128>(f0) * g2 + static_cast<u128>(f1) * g1 + static_cast<u128>(f2) * g0 +
            static_cast<u128>(f3) * g4_19 + static_cast<u128>(f4) * g3_19;
  u128 t3 = static_cast<u128>(f0) * g3 + static_cast<u128>(f1) * g2 + static_cast<u128>(f2) * g1 +
            static_cast<u128>(f3) * g0 + static_cast<u128>(f4) * g4_19;
  u128 t4 = static_cast<u128>(f0) * g4 + static_cast<u128>(f1) * g3 + static_cast<u128>(f2) * g2 +
            static_cast<u128>(f3) * g1 + static_cast<u128>(f4) * g0;
  fe_carry_wide(h, t0, t1, t2, t3, t4);
}

inline void fe_sq(Fe& h, const Fe& f) {
  const std::uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const std::uint64_t f0_2 = f0 * 2, f1_2 = f1 * 2;
  const std::uint64_t f1_38 = f1 * 38, f2_38 = f2 * 38, f3_38 = f3 * 38, f3_19 = f3 * 19, f4_19 = f4 * 19;
  u128 t0 = static_cast<u128>(f0) * f0 + static_cast<u128>(f1_38) * f4 + static_cast<u128>(f2_38) * f3;
  u128 t1 = static_cast<u128>(f0_2) * f1 + static_cast<u128>(f2_38) * f4 + static_cast<u128>(f3_19) * f3;
  u128 t2 = static_cast<u128>(f0_2) * f2 + static_cast<u128>(f1) * f1 + static_cast<u128>(f3_38) * f4;
  u128 t3 = static_cast<u128>(f0_2) * f3 + static_cast<u128>(f1_2) * f2 + static_cast<u128>(f4_19) * f4;
  u128 t4 = static_cast<u128>(f0_2) * f4 + static_cast<u128>(f1_2) * f3 + static_cast<u128>(f2) * f2;
  fe_carry_wide(h, t0, t1, t2, t3, t4);
}

inline void fe_sq_n(Fe& h, const Fe& f, int n) {
  fe_sq(h, f);
  while (--n > 0) fe_sq(h, h);
}

// h = f * 121665, the curve constant (A - 2) / 4.
inline void fe_mul_a24(Fe& h, const Fe& f) {
  constexpr std::uint64_t a24 = 121665;
  fe_carry_wide(h, static_cast<u128>(f.v[0]) * a24, static_cast<u128>(f.v[1]) * a24,
                static_cast<u128>(f.v[2]) * a24, static_cast<u128>(f.v[3]) * a24,
                static_cast<u128>(f.v[4]) * a24);
}

// Swaps f and g when swap is 1, without a branch.
inline void fe_cswap(Fe& f, Fe& g, std::uint64_t swap) {
  const std::uint64_t mask = 0 - swap;
  for (int i = 0; i < 5; ++i) {
    std::uint64_t t = mask & (f.v[i] ^ g.v[i]);
    f.v[i] ^= t;
    g.v[i] ^= t;
  }
}

// h = z^(p - 2) = 1 / z (and 0 for z = 0), by the usual chain of 254 squarings and 11 products.
void fe_invert(Fe& out, const Fe& z) {
  Fe z2, z9, z11, z2_5_0, z2_10_0, z2_20_0, z2_50_0, z2_100_0, t;
  fe_sq(z2, z);           // 2
  fe_sq_n(t, z2, 2);      // 8
  fe_mul(z9, t, z);       // 9
  fe_mul(z11, z9, z2);    // 11
  fe_sq(t, z11);          // 22
  fe_mul(z2_5_0, t, z9);  // 2^5 - 1
  fe_sq_n(t, z2_5_0, 5);
  fe_mul(z2_10_0, t, z2_5_0);  // 2^10 - 1
  fe_sq_n(t, z2_10_0, 10);
  fe_mul(z2_20_0, t, z2_10_0);  // 2^20 - 1
  fe_sq_n(t, z2_20_0, 20);
  fe_mul(t, t, z2_20_0);  // 2^40 - 1
  fe_sq_n(t, t, 10);
  fe_mul(z2_50_0, t, z2_10_0);  // 2^50 - 1
  fe_sq_n(t, z2_50_0, 50);
  fe_mul(z2_100_0, t, z2_50_0);  // 2^100 - 1
  fe_sq_n(t, z2_100_0, 100);
  fe_mul(t, t, z2_100_0);  // 2^200 - 1
  fe_sq_n(t, t, 50);
  fe_mul(t, t, z2_50_0);  // 2^250 - 1
  fe_sq_n(t, t, 5);       // 2^255 - 2^5
  fe_mul(out, t, z11);    // 2^255 - 21 = p - 2
  for (Fe* f : {&z2, &z9, &z11, &z2_5_0, &z2_10_0, &z2_20_0, &z2_50_0, &z2_100_0, &t}) {
    secure_wipe(f, sizeof *f);
  }
}

// Propagates carries once; the carry out of bit 255 comes back in as times 19.
inline void fe_carry_fold(Fe& h) {
  for (int i = 0; i < 4; ++i) {
    h.v[i + 1] += h.v[i] >> 51;
    h.v[i] &= mask51;
  }
  h.v[0] += (h.v[4] >> 51) * 19;
  h.v[4] &= mask51;
}

// The canonical encoding, in [0, p), computed without branches.
void fe_to_bytes(std::uint8_t s[32], const Fe& f) {
  Fe h = f;
  fe_carry_fold(h);
  fe_carry_fold(h);
  // Now h < 2^255 + 19. Adding 19 reaches 2^255 exactly when h >= p; the fold then leaves h - p + 19.
  h.v[0] += 19;
  fe_carry_fold(h);
  // Subtract the 19 again by adding 2^255 - 19 and dropping bit 255.
  h.v[0] += mask51 - 18;
  for (int i = 1; i < 5; ++i) h.v[i] += mask51;
  for (int i = 0; i < 4; ++i) {
    h.v[i + 1] += h.v[i] >> 51;
    h.v[i] &= mask51;
  }
  h.v[4] &= mask51;

  std::uint64_t w[4];
  w[0] = h.v[0] | h.v[1] << 51;
  w[1] = h.v[1] >> 13 | h.v[2] << 38;
  w[2] = h.v[2] >> 26 | h.v[3] << 25;
  w[3] = h.v[3] >> 39 | h.v[4] << 12;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 8; ++j) s[8 * i + j] = static_cast<std::uint8_t>(w[i] >> (8 * j));
  }
  secure_wipe(&h, sizeof h);
  secure_wipe(w, sizeof w);
}

void scalar_mult(std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t point[32]) {
  std::uint8_t k[32];
  std::memcpy(k, scalar, 32);
  k[0] &= 248;
  k[31] &= 127;
  k[31] |= 64;

  Fe x1, x2, z2, x3, z3, a, aa, b, bb, e, c, d, da, cb;
  fe_from_bytes(x1, point);
  x2 = Fe{{1, 0, 0, 0, 0}};
  z2 = Fe{{0, 0, 0, 0, 0}};
  x3 = x1;
  z3 = Fe{{1, 0, 0, 0, 0}};
  std::uint64_t swap = 0;

  // Montgomery ladder over bits 254..0; the bit index is public, only the bit's value is secret
  // and it only feeds the masks of the conditional swaps.
  for (int t = 254; t >= 0; --t) {
    std::uint64_t bit = (k[t >> 3] >> (t & 7)) & 1;
    swap ^= bit;
    fe_cswap(x2, x3, swap);
    fe_cswap(z2, z3, swap);
    swap = bit;

    fe_add(a, x2, z2);
    fe_sq(aa, a);
    fe_sub(b, x2, z2);
    fe_sq(bb, b);
    fe_sub(e, aa, bb);
    fe_add(c, x3, z3);
    fe_sub(d, x3, z3);
    fe_mul(da, d, a);
    fe_mul(cb, c, b);
    fe_add(x3, da, cb);
    fe_sq(x3, x3);
    fe_sub(z3, da, cb);
    fe_sq(z3, z3);
    fe_mul(z3, z3, x1);
    fe_mul(x2, aa, bb);
    fe_mul_a24(z2, e);
    fe_add(z2, z2, aa);
    fe_mul(z2, z2, e);
  }
  fe_cswap(x2, x3, swap);
  fe_cswap(z2, z3, swap);

  fe_invert(z2, z2);
  fe_mul(x2, x2, z2);
  fe_to_bytes(out, x2);

  secure_wipe(k, sizeof k);
  secure_wipe(&swap, sizeof swap);
  for (Fe* f : {&x1, &x2, &z2, &x3, &z3, &a, &aa, &b, &bb, &e, &c, &d, &da, &cb}) secure_wipe(f, sizeof *f);
}

}  // namespace

bool x25519(std::span<std::uint8_t, x25519_size> out, std::span<const std::uint8_t, x25519_size> scalar,
            std::span<const std::uint8_t, x25519_size> point) {
  std::uint8_t r[x25519_size];
  scalar_mult(r, scalar.data(), point.data());
  std::uint8_t any = 0;
  for (std::uint8_t byte : r) any |= byte;
  std::memcpy(out.data(), r, sizeof r);
  secure_wipe(r, sizeof r);
  // 1 when any byte was set, computed without a data-dependent branch.
  return ((static_cast<unsigned>(any) + 0xFFu) >> 8) == 1;
}

void x25519_base(std::span<std::uint8_t, x25519_size> pub, std::span<const std::uint8_t, x25519_size> priv) {
  static constexpr std::uint8_t base[x25519_size] = {9};
  // X25519 with the base point never yields zero for a clamped scalar.
  (void)x25519(pub, priv, base);
}

}  // namespace kv::crypto
