/*
 * Writes and reads the single-line messages of a transfer: the offer of a file or text, and the
 * lines about its progress. The parsers take blank-separated fields off the front one at a time
 * and give nullopt at an unknown word, an empty field or a malformed number. The formatters check
 * nothing, so their callers must pass values the parsers would accept.
 */
#include "transfer/offer.h"

#include "base/hex.h"
#include "base/utf8.h"
#include "transfer/transfer_wire.h"

namespace kv::transfer {

namespace {

// The next field up to a single blank (or the end); the rest after that blank.
std::string_view take_field(std::string_view& s) {
  // With no blank left, the whole string is the field and the rest becomes empty. Two blanks in a
  // row are not merged: "a  b" gives "a", then an empty field, then "b".
  const std::size_t blank = s.find(' ');
  const std::string_view field = s.substr(0, blank);
  s = blank == std::string_view::npos ? std::string_view() : s.substr(blank + 1);
  return field;
}

bool plain_digits(std::string_view s) {
  // Refusing signs and leading zeros leaves each number one spelling: "0" and "10" pass, "010" and
  // "+10" do not. The largest 128-bit value has 39 digits; a 39-digit number beyond it still
  // passes this test.
  if (s.empty() || s.size() > 39 || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<u128> parse_id(std::string_view s) {
  if (!plain_digits(s)) return std::nullopt;
  auto id = u128_parse_decimal(s);
  if (!id || *id == 0) return std::nullopt;
  return id;
}

std::optional<std::uint64_t> parse_count(std::string_view s) {
  if (!plain_digits(s)) return std::nullopt;
  return u64_parse_decimal(s);
}

bool is_fingerprint(std::string_view s) {
  if (s.size() != wire::fingerprint_digits) return false;
  // Upper-case hex is refused, so equal fingerprints are equal as strings.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool is_reason(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  for (char c : s)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

}  // namespace

std::string fingerprint_of(std::span<const std::uint8_t, crypto::sha256_hash_size> digest) {
  // Each byte gives two hex digits, so half as many bytes as digits are taken from the front of
  // the digest.
  return to_hex(digest.first(wire::fingerprint_digits / 2));
}

std::string format_offer(const Offer& offer) {
  std::string s(offer.kind == Offer::Kind::file ? wire::file : wire::text);
  s += ' ' + u128_to_decimal(offer.id) + ' ' + std::to_string(offer.size) + ' ' + offer.fingerprint;
  // The name goes last because it may contain blanks; the parser takes everything after the
  // fingerprint's blank as the name.
  if (offer.kind == Offer::Kind::file) s += ' ' + offer.name;
  return s;
}

bool is_offer_request(std::string_view request) {
  // Only the first word counts here, so a malformed offer is still recognised as one; parse_offer
  // judges the rest.
  const std::string_view word = request.substr(0, request.find(' '));
  return word == wire::file || word == wire::text;
}

std::optional<Offer> parse_offer(std::string_view request) {
  std::string_view rest = request;
  const std::string_view word = take_field(rest);
  Offer offer;
  if (word == wire::file)
    offer.kind = Offer::Kind::file;
  else if (word == wire::text)
    offer.kind = Offer::Kind::text;
  else
    return std::nullopt;
  const auto id = parse_id(take_field(rest));
  const auto size = parse_count(take_field(rest));
  // This must be read before the fingerprint is taken. Afterwards an empty rest could mean either
  // no blank at all or a blank with nothing behind it, and a text offer ending in a blank would
  // pass.
  const bool has_name = rest.find(' ') != std::string_view::npos;
  const std::string_view fingerprint = take_field(rest);
  if (!id || !size || !is_fingerprint(fingerprint)) return std::nullopt;
  offer.id = *id;
  offer.size = *size;
  offer.fingerprint = std::string(fingerprint);
  if (offer.kind == Offer::Kind::text) {
    // An empty text is refused, while a file of size 0 is accepted below.
    if (has_name || !rest.empty() || offer.size == 0 || offer.size > wire::text_size_max) return std::nullopt;
    return offer;
  }
  if (!has_name || rest.empty() || rest.size() > wire::offered_name_max || !is_valid_utf8(rest) ||
      offer.size > wire::file_size_max)
    return std::nullopt;
  // The name is kept as offered, blanks included; only its length and its UTF-8 have been checked.
  offer.name = std::string(rest);
  return offer;
}

std::string format_transfer_line(const TransferLine& line) {
  std::string s = u128_to_decimal(line.id) + ' ';
  switch (line.kind) {
    case TransferLine::Kind::chunk:
      return s + std::string(wire::chunk) + ' ' + std::to_string(line.chunk_size);
    case TransferLine::Kind::end:
      return s + std::string(wire::end);
    case TransferLine::Kind::cancel:
      return s + std::string(wire::cancel);
    case TransferLine::Kind::saved:
      return s + std::string(wire::saved);
    case TransferLine::Kind::failed:
      return s + std::string(wire::failed) + ' ' + line.reason;
    case TransferLine::Kind::got:
      return s + std::string(wire::got) + ' ' + std::to_string(line.got) +
             (line.got_at_us ? ' ' + std::to_string(*line.got_at_us) : std::string());
  }
  return s;
}

std::optional<TransferLine> parse_transfer_line(std::string_view rest) {
  // Without this test a single blank at the end would go unnoticed, since take_field leaves the
  // same empty rest with or without it.
  if (rest.ends_with(' ')) return std::nullopt;  // a blank before nothing is a field left empty
  TransferLine line;
  const auto id = parse_id(take_field(rest));
  if (!id) return std::nullopt;
  line.id = *id;
  const std::string_view word = take_field(rest);
  if (word == wire::chunk) {
    const auto n = parse_count(take_field(rest));
    // The range is checked before the cast to size_t below, and a chunk size of 0 is refused.
    if (!n || *n == 0 || *n > wire::chunk_max || !rest.empty()) return std::nullopt;
    line.kind = TransferLine::Kind::chunk;
    line.chunk_size = static_cast<std::size_t>(*n);
    return line;
  }
  if (word == wire::got) {
    const auto n = parse_count(take_field(rest));
    // Unlike a chunk size, a count of 0 is valid here.
    if (!n || *n > wire::file_size_max) return std::nullopt;
    line.kind = TransferLine::Kind::got;
    line.got = *n;
    // The time is optional: a line that stops after the count leaves `got_at_us` unset, matching
    // what the formatter writes without a time.
    if (rest.empty()) return line;
    const auto at = parse_count(take_field(rest));
    if (!at || !rest.empty()) return std::nullopt;
    line.got_at_us = *at;
    return line;
  }
  if (word == wire::failed) {
    const std::string_view reason = take_field(rest);
    if (!is_reason(reason) || !rest.empty()) return std::nullopt;
    line.kind = TransferLine::Kind::failed;
    line.reason = std::string(reason);
    return line;
  }
  // The remaining words take no field, so anything after them refuses the line.
  if (!rest.empty()) return std::nullopt;
  if (word == wire::end)
    line.kind = TransferLine::Kind::end;
  else if (word == wire::cancel)
    line.kind = TransferLine::Kind::cancel;
  else if (word == wire::saved)
    line.kind = TransferLine::Kind::saved;
  else
    return std::nullopt;
  return line;
}

}  // namespace kv::transfer
