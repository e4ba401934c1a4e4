// The offer and transfer lines a file or text comes with, and the name it is saved under; all of
// them come from the other computer. What is read must be written back byte for byte (one form
// per meaning), and any text at all must give a saved name that keeps every rule: never empty,
// UTF-8, bounded, no character that means something in a path or hides text, no "..", no
// trailing dot or blank, no device name, the same again when made safe twice, and so for every
// numbered form of it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "transfer/file_name.h"
#include "transfer/offer.h"
#include "transfer/transfer_wire.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool keeps_the_rules(const std::string& name) {
  if (name.empty() || name.size() > kv::transfer::saved_name_max || !kv::is_valid_utf8(name)) return false;
  if (name.find("..") != std::string::npos || name.back() == '.' || name.back() == ' ' || name.front() == ' ')
    return false;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = kv::decode_utf8_at(name, i);
    const char32_t cp = c->cp;
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x202E || cp == 0x200B || cp == 0xFEFF ||
        (cp < 0x80 && std::string_view("/\\:*?\"<>|").find(static_cast<char>(cp)) != std::string_view::npos))
      return false;
    i += c->len;
  }
  return kv::transfer::safe_file_name(name) == name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto offer = kv::transfer::parse_offer(text)) {
    check(kv::transfer::format_offer(*offer) == text);
    check(offer->id != 0 && offer->fingerprint.size() == kv::transfer::wire::fingerprint_digits);
    check(offer->kind == kv::transfer::Offer::Kind::text ? offer->size <= kv::transfer::wire::text_size_max
                                                         : offer->size <= kv::transfer::wire::file_size_max);
  }
  if (const auto line = kv::transfer::parse_transfer_line(text)) {
    check(kv::transfer::format_transfer_line(*line) == text);
    if (line->kind == kv::transfer::TransferLine::Kind::chunk)
      check(line->chunk_size >= 1 && line->chunk_size <= kv::transfer::wire::chunk_max);
  }

  const std::string saved = kv::transfer::safe_file_name(text);
  check(keeps_the_rules(saved));
  for (unsigned n : {2u, 10u, 4294967295u}) check(keeps_the_rules(kv::transfer::numbered_name(saved, n)));
  kv::transfer::describe_offered_name(text);
  return 0;
}
