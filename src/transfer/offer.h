// The offer of a file or a text and the transfer lines that follow it (transfer_wire.h): written
// by one side, read strictly by the other. Every text here comes from the other computer.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/u128.h"
#include "crypto/sha256.h"

namespace kv::transfer {

struct Offer {
  enum class Kind { file, text };
  Kind kind = Kind::file;
  u128 id = 0;              // the transfer's identity, never 0
  std::uint64_t size = 0;   // bytes; at most 4 GiB for a file, 1..64 KiB for a text
  std::string fingerprint;  // 16 lower-case hex digits
  std::string name;         // a file's name as the sender has it; empty for a text
  bool operator==(const Offer&) const = default;
};

// The first 16 hex digits of a SHA-256.
std::string fingerprint_of(std::span<const std::uint8_t, crypto::sha256_hash_size> digest);

// The request's text after "Q ": "FILE {id} {size} {fingerprint} {name}" or "TEXT {id} {size}
// {fingerprint}".
std::string format_offer(const Offer& offer);
// Numbers are plain decimal digits without a sign or leading zeros, single blanks between the
// fields, the name 1..offered_name_max bytes of UTF-8. Nothing for anything else.
std::optional<Offer> parse_offer(std::string_view request);
// Whether the request's text is an offer (its first word), well formed or not.
bool is_offer_request(std::string_view request);

struct TransferLine {
  enum class Kind { chunk, end, cancel, saved, failed, got };
  u128 id = 0;
  Kind kind = Kind::end;
  std::size_t chunk_size = 0;              // chunk: 1..chunk_max
  std::string reason;                      // failed: one upper-case word
  std::uint64_t got = 0;                   // got: the bytes the receiver has so far
  std::optional<std::uint64_t> got_at_us;  // got: when the last of them arrived, by the receiver's clock
  bool operator==(const TransferLine&) const = default;
};

// The line's text after "T ".
std::string format_transfer_line(const TransferLine& line);
std::optional<TransferLine> parse_transfer_line(std::string_view rest);

}  // namespace kv::transfer
