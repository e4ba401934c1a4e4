// The channel's primitives beside OpenSSL 3's, in one run: X25519 operations per second, and bytes
// per second of ChaCha20-Poly1305 sealing, ChaCha20, Poly1305 and BLAKE2s-256. Each pair uses the
// same sizes and does its per-message set-up inside the loop, as a real seal does.
//   bench_crypto --benchmark_format=json
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <vector>

#include "crypto/blake2s.h"
#include "crypto/chacha20poly1305.h"
#include "crypto/sha256.h"
#include "crypto/x25519.h"

namespace {

using namespace kv::crypto;

// Bytes step by 131 and wrap modulo 256: seed 4 gives 4, 135, then 266 - 256 = 10. The pattern is
// fixed, so both halves of a pair that pass the same seed and size work on identical input.
std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 131);
  return v;
}

// The fixed-size counterpart for keys, nonces and points, stepping by 77: seed 1 gives 1, 78, 155.
template <std::size_t N>
std::array<std::uint8_t, N> filled_array(std::uint8_t seed) {
  std::array<std::uint8_t, N> a;
  for (std::size_t i = 0; i < N; ++i) a[i] = static_cast<std::uint8_t>(seed + i * 77);
  return a;
}

// ---- X25519 ----

void BM_X25519_Kv(benchmark::State& state) {
  auto scalar = filled_array<32>(1);
  auto point = filled_array<32>(2);
  // X25519 ignores the top bit of a point's last byte. With seed 2 that byte is 2 + 31 * 77 =
  // 2389, which wraps to 0x55, so the mask changes nothing here, but it keeps the input canonical
  // in that bit if the seed changes.
  point[31] &= 0x7F;
  std::array<std::uint8_t, 32> out;
  for (auto _ : state) {
    // DoNotOptimize keeps the call's result alive and ClobberMemory makes the compiler assume
    // memory is read, so the work is not dropped as unused.
    benchmark::DoNotOptimize(x25519(out, scalar, point));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_X25519_OpenSSL(benchmark::State& state) {
  auto scalar = filled_array<32>(1);
  auto point = filled_array<32>(2);
  point[31] &= 0x7F;
  // The key objects and the context are built once before the loop, so an iteration times the
  // derivation alone.
  EVP_PKEY* sk = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), 32);
  EVP_PKEY* pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, point.data(), 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(sk, nullptr);
  if (EVP_PKEY_derive_init(ctx) != 1 || EVP_PKEY_derive_set_peer(ctx, pk) != 1) state.SkipWithError("set-up");
  std::array<std::uint8_t, 32> out;
  for (auto _ : state) {
    // The length goes in as the buffer's capacity and comes back as the bytes written, so it is
    // set again for each call.
    std::size_t len = out.size();
    benchmark::DoNotOptimize(EVP_PKEY_derive(ctx, out.data(), &len));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pk);
  EVP_PKEY_free(sk);
}

// ---- ChaCha20-Poly1305 seal ----

void BM_AeadSeal_Kv(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Key key = filled_array<32>(3);
  const auto pt = filled(n, 4);
  // The ciphertext is as long as the plaintext and the tag follows it directly, so 64 bytes of
  // text need 80 bytes of room.
  std::vector<std::uint8_t> out(n + aead_tag_size);
  std::uint64_t nonce = 0;
  for (auto _ : state) {
    // The counter moves on with every message, since a key must not meet the same nonce twice. The
    // empty braces stand for no associated data.
    aead_seal(key, nonce++, {}, pt, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_AeadSeal_OpenSSL(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Key key = filled_array<32>(3);
  const auto pt = filled(n, 4);
  std::vector<std::uint8_t> out(n + aead_tag_size);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::uint64_t nonce = 0;
  for (auto _ : state) {
    // The nonce is turned into bytes by our own helper, so both seals count through the same
    // nonces.
    const auto iv = noise_nonce_bytes(nonce++);
    int len = 0;
    // The steps depend on this order: the init sets key and nonce for the message, the update
    // encrypts, and only after the final step can the tag be fetched. It goes to out + n, where
    // our own seal has its room for it. The && chain stops at the first failure.
    bool ok = EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), iv.data()) == 1 &&
              EVP_EncryptUpdate(ctx, out.data(), &len, pt.data(), static_cast<int>(n)) == 1 &&
              EVP_EncryptFinal_ex(ctx, out.data() + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + n) == 1;
    if (!ok) state.SkipWithError("EVP seal");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
  EVP_CIPHER_CTX_free(ctx);
}

// ---- The AEAD's two halves, to see where the time goes ----

void BM_ChaCha20_Kv(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto key = filled_array<32>(5);
  const auto nonce = filled_array<12>(6);
  auto buf = filled(n, 7);
  for (auto _ : state) {
    // The buffer is encrypted in place, so each pass works on the output of the one before; the
    // cipher's speed does not depend on the data. Block counter 1 is where the AEAD starts its
    // payload, because block 0 yields the Poly1305 key.
    chacha20_xor(buf.data(), buf.data(), n, key, 1, nonce);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_ChaCha20_OpenSSL(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto key = filled_array<32>(5);
  // OpenSSL's ChaCha20 takes 16 bytes here: a little-endian 32-bit block counter, set to 1, then
  // the 12-byte nonce, left at zero. The nonce differs from the one in our run, which changes the
  // output but not the amount of work.
  std::array<std::uint8_t, 16> iv{1};
  auto buf = filled(n, 7);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int len = 0;
    if (EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv.data()) != 1 ||
        EVP_EncryptUpdate(ctx, buf.data(), &len, buf.data(), static_cast<int>(n)) != 1) {
      state.SkipWithError("EVP chacha20");
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
  EVP_CIPHER_CTX_free(ctx);
}

void BM_Poly1305_Kv(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto key = filled_array<32>(8);
  const auto msg = filled(n, 9);
  std::array<std::uint8_t, 16> tag;
  for (auto _ : state) {
    poly1305(tag, key, msg);
    benchmark::DoNotOptimize(tag.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_Poly1305_OpenSSL(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto key = filled_array<32>(8);
  const auto msg = filled(n, 9);
  std::array<std::uint8_t, 16> tag;
  // The algorithm lookup and the context stay outside the loop; only the keying, update and final
  // of each message are timed.
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  for (auto _ : state) {
    std::size_t len = 0;
    if (EVP_MAC_init(ctx, key.data(), key.size(), nullptr) != 1 || EVP_MAC_update(ctx, msg.data(), n) != 1 ||
        EVP_MAC_final(ctx, tag.data(), &len, tag.size()) != 1) {
      state.SkipWithError("EVP poly1305");
    }
    benchmark::DoNotOptimize(tag.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
}

// ---- SHA-256 (a file's fingerprint and checks): the processor's instructions, then portable ----

void BM_Sha256_Kv(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto msg = filled(n, 11);
  // The second argument chooses the implementation: 1 asks for the processor's SHA instructions, 0
  // for the portable code.
  const bool cpu = state.range(1) != 0;
  // When the requested implementation cannot be selected, the run is reported as skipped rather
  // than timed with the other one.
  if (!sha256_use_cpu_instructions(cpu)) {
    state.SkipWithError("no SHA instructions");
    return;
  }
  std::array<std::uint8_t, 32> d;
  for (auto _ : state) {
    sha256(d, msg);
    benchmark::DoNotOptimize(d.data());
    benchmark::ClobberMemory();
  }
  // The choice outlasts this function, so the portable run must hand back the processor's
  // instructions to whatever hashes next.
  sha256_use_cpu_instructions(true);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// ---- BLAKE2s-256 ----

void BM_Blake2s_Kv(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto msg = filled(n, 10);
  std::array<std::uint8_t, 32> d;
  for (auto _ : state) {
    blake2s_256(d, msg);
    benchmark::DoNotOptimize(d.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_Blake2s_OpenSSL(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto msg = filled(n, 10);
  std::array<std::uint8_t, 32> d;
  // Fetched once, because an implicit lookup inside each digest call would be timed along with the
  // hashing.
  EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
  for (auto _ : state) {
    unsigned int len = 0;
    // This one-shot call does the init, update and final for the message, matching the single call
    // in our run.
    if (EVP_Digest(msg.data(), n, d.data(), &len, md, nullptr) != 1) state.SkipWithError("EVP digest");
    benchmark::DoNotOptimize(d.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
  EVP_MD_free(md);
}

}  // namespace

// All of ours run before any of OpenSSL's: OpenSSL's AVX code can leave the upper vector halves
// dirty, after which plain SSE code (ours, built for the x86-64 baseline) runs about three times
// slower for the rest of the run (seen here: ChaCha20 at 270 instead of 780 MB/s). The program has no
// such code of its own, so that slowdown belongs to this benchmark, not to the channel.
BENCHMARK(BM_X25519_Kv);
// The 64-byte size shows mostly the fixed cost per message, the 32000-byte size the bulk speed.
BENCHMARK(BM_AeadSeal_Kv)->Arg(64)->Arg(32000);
BENCHMARK(BM_ChaCha20_Kv)->Arg(32000);
BENCHMARK(BM_Poly1305_Kv)->Arg(32000);
BENCHMARK(BM_Blake2s_Kv)->Arg(64)->Arg(32000);
// Each pair is the message size, then the implementation flag.
BENCHMARK(BM_Sha256_Kv)->Args({32000, 1})->Args({32000, 0});
// Benchmarks run in the order they are registered by default, so a new one of ours belongs above
// this line.
BENCHMARK(BM_X25519_OpenSSL);
BENCHMARK(BM_AeadSeal_OpenSSL)->Arg(64)->Arg(32000);
BENCHMARK(BM_ChaCha20_OpenSSL)->Arg(32000);
BENCHMARK(BM_Poly1305_OpenSSL)->Arg(32000);
BENCHMARK(BM_Blake2s_OpenSSL)->Arg(64)->Arg(32000);

BENCHMARK_MAIN();
