// FILE: the other computer offers a file ("Q FILE {id} {size} {fingerprint} {name}", transfer/
// transfer_wire.h). Its person sees who offers it, the name (escaped, a program called one), the
// size and the fingerprint, and answers within 150 s; on Yes the chunks follow, which the session's
// transfers take over.
#pragma once
#include <array>
#include <string>

#include "requests/request_kind.h"
#include "transfer/file_name.h"
#include "transfer/offer.h"
#include "transfer/transfer_wire.h"

namespace kv {

// `from`: the other computer as the question names it.
inline std::string file_offer_question(const std::string& from, const transfer::Offer& o) {
  return from + " vuole inviarti un file.\n\nNome: " + transfer::describe_offered_name(o.name) +
         "\nDimensione: " + std::to_string(o.size) + " byte\nImpronta (SHA-256): " + o.fingerprint +
         "\n\nSarà salvato in Download\\Kestrovaline. Accettare il file?";
}

namespace file_offer_request_detail {

namespace tw = transfer::wire;
inline constexpr std::array<std::string_view, 4> answers = {tw::accepted, tw::denied, tw::busy,
                                                            tw::unavailable};

inline bool hand_on(RequestExchange& exchange, std::string_view request) { return exchange.offered(request); }

}  // namespace file_offer_request_detail

inline constexpr RequestKind file_offer_request{
    .word = transfer::wire::file,
    .journal_kind = "file",
    .asks_person = true,
    .answer = nullptr,
    .judge = nullptr,
    .with_arguments = true,
    .hand_on = file_offer_request_detail::hand_on,
    .answer_words = file_offer_request_detail::answers,
};

}  // namespace kv
