// TEXT: the other computer offers a text for the clipboard ("Q TEXT {id} {size} {fingerprint}",
// its chunks and END at once, transfer/transfer_wire.h). Its person is asked once the whole text
// is here, with its first lines escaped; the session's transfers take the chunks.
#pragma once
#include <array>
#include <cstddef>
#include <string>

#include "base/journal.h"
#include "requests/request_kind.h"
#include "transfer/offer.h"
#include "transfer/transfer_wire.h"

namespace kv {

// How many lines of a text the question shows, and how many bytes of them.
constexpr std::size_t question_text_lines = 12;
constexpr std::size_t question_text_bytes = 1200;

// The first lines of a text for its question, escaped like anything from the other computer.
inline std::string text_preview(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t n = 0; n < question_text_lines && start < text.size(); ++n) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out += escape_peer_text(line, 200) + "\n";
    if (out.size() > question_text_bytes) break;
    start = end + 1;
  }
  if (start < text.size()) out += "…\n";
  return out;
}

// `from`: the other computer as the question names it.
inline std::string text_offer_question(const std::string& from, const transfer::Offer& o,
                                       const std::string& text) {
  return from + " vuole mettere un testo negli appunti di questo computer (" + std::to_string(o.size) +
         " byte, impronta " + o.fingerprint + "):\n\n" + text_preview(text) + "\nMetterlo negli appunti?";
}

namespace text_offer_request_detail {

namespace tw = transfer::wire;
inline constexpr std::array<std::string_view, 4> answers = {tw::accepted, tw::denied, tw::busy,
                                                            tw::unavailable};

inline bool hand_on(RequestExchange& exchange, std::string_view request) { return exchange.offered(request); }

}  // namespace text_offer_request_detail

inline constexpr RequestKind text_offer_request{
    .word = transfer::wire::text,
    .journal_kind = "testo",
    .asks_person = true,
    .answer = nullptr,
    .judge = nullptr,
    .with_arguments = true,
    .hand_on = text_offer_request_detail::hand_on,
    .answer_words = text_offer_request_detail::answers,
};

}  // namespace kv
