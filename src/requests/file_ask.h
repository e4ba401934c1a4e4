// ASKFILE: the technician asks for a file ("Q ASKFILE", transfer/transfer_wire.h). The person here
// picks one in the open dialog (answer OFFERED, then this side's own FILE offer) or cancels
// (CANCELLED); the technician never browses this computer.
#pragma once
#include <array>

#include "requests/request_kind.h"
#include "transfer/transfer_wire.h"

namespace kv {

inline constexpr char file_ask_dialog_title[] =
    "Il computer abbinato chiede un file: scegline uno da inviargli, o annulla";

namespace file_ask_request_detail {

namespace tw = transfer::wire;
inline constexpr std::array<std::string_view, 5> answers = {tw::offered, tw::cancelled, tw::denied, tw::busy,
                                                            tw::unavailable};

inline bool hand_on(RequestExchange& exchange, std::string_view) { return exchange.asked_for_file(); }

}  // namespace file_ask_request_detail

inline constexpr RequestKind file_ask_request{
    .word = transfer::wire::ask_file,
    .journal_kind = "un file",
    .asks_person = true,
    .answer = nullptr,
    .judge = nullptr,
    .hand_on = file_ask_request_detail::hand_on,
    .answer_words = file_ask_request_detail::answers,
};

}  // namespace kv
