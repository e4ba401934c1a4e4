// PRINT: check the print spooler and start it only if it is stopped, on the person's Yes. Answers
// ALREADY_RUNNING, or the outcome of the elevated start (diagnostics/spooler.h: PRINT_STARTED,
// UNVERIFIED, NOT_CONFIRMED, STATE_CHANGED, UNAVAILABLE).
#pragma once
#include "requests/request_kind.h"
#include "words/words.h"

namespace kv {

inline constexpr char print_question[] =
    "Verificare il servizio di stampa Windows e avviarlo solo se fermo? Potrebbero ripartire lavori in "
    "attesa. Windows può chiedere autorizzazione.";

namespace print_request_detail {

inline std::string answer(RequestDesks desks, const RequestStillCurrent& still_current) {
  // The question comes first even when the spooler turns out to be running: reading its state is
  // itself something the user agrees to.
  if (desks.person.ask_remote_consent(print_question) != Consent::given || !still_current())
    return std::string(words::denied);
  switch (desks.system.query_spooler_state()) {
    case spooler_stopped:
      return still_current() ? desks.system.start_print_spooler() : std::string(words::unavailable);
    case spooler_running:
      return std::string(words::already_running);
    default:
      return std::string(words::unavailable);
  }
}

inline std::optional<std::string> judge(std::string_view, std::span<const std::string_view> w) {
  if (w.size() == 1 && (w[0] == words::print_started || w[0] == words::already_running))
    return std::string(w[0]);
  return std::nullopt;
}

}  // namespace print_request_detail

inline constexpr RequestKind print_request{
    .word = words::print,
    .journal_kind = "avvio dello spooler di stampa",
    .asks_person = true,
    .answer = print_request_detail::answer,
    .judge = print_request_detail::judge,
};

}  // namespace kv
