// The assisted computer's answer to a remote request: each one needs an explicit local Yes, and
// nothing is measured for sending, and nothing is changed, before that Yes.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "desk/desk.h"

namespace kv {

inline constexpr char print_question[] =
    "Verificare il servizio di stampa Windows e avviarlo solo se fermo? Potrebbero ripartire lavori in "
    "attesa. Windows può chiedere autorizzazione.";
inline constexpr char mains_only_question[] =
    "Condividere con il computer abbinato lo stato energetico? Alimentazione di rete, batteria assente.";
inline constexpr char summary_question_head[] = "Condividere questo riepilogo con il computer abbinato?\n\n";
std::string battery_question(unsigned percent);

// Answers POWER, PRINT or SUMMARY (compared byte for byte) with one reply line; any other word is
// DENIED without a question. request_still_current tells whether the session that sent the request
// is still the current, connected one; it is asked before anything and again after every wait, so
// a session that ends while a question is open gets DENIED whatever the user chose.
// Blocks for as long as a question is open; runs on the request's own thread.
std::string answer_remote_request(Desk& desk, std::string_view word,
                                  const std::function<bool()>& request_still_current);

}  // namespace kv
