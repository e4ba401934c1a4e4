// The remote requests: the table of their kinds, the assisted computer's answer and the asking
// computer's judge. The session loop (peer/) keeps the line plumbing and looks each "Q" word and
// each pending request up here.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "requests/check.h"
#include "requests/file_ask.h"
#include "requests/file_offer.h"
#include "requests/power.h"
#include "requests/print.h"
#include "requests/request_kind.h"
#include "requests/summary.h"
#include "requests/text_offer.h"

namespace kv {

// Every kind of request. Adding one is one file and one row: requests/{kind}.h with its record
// (request_kind.h says what it holds; check.h is the smallest, summary.h the fullest), its include
// above and its row here. Its word goes into words/words.h only if a command or a tool sends it.
// A kind with arguments and a continuation (file_offer.h) hands its exchange on through hand_on.
inline constexpr std::array<const RequestKind*, 7> request_kinds = {{
    &check_request,
    &power_request,
    &print_request,
    &summary_request,
    &file_offer_request,
    &text_offer_request,
    &file_ask_request,
}};

// The kind whose word is exactly `word`; nothing for any other text.
const RequestKind* find_request_kind(std::string_view word);
// The kind of a "Q" line's text (after "Q "): by its first word, and only with arguments where
// the kind takes them; nothing for any other text.
const RequestKind* find_request_kind_of_line(std::string_view request);

// The assisted computer's answer to a request of `kind`, on the request's own thread: CANCELLED
// when the session is no longer current as the request is taken up, unless the kind asks nobody.
std::string answer_request(const RequestKind& kind, RequestDesks desks,
                           const RequestStillCurrent& still_current);

// The answer to a request that asks the person (POWER, PRINT, SUMMARY, compared byte for byte):
// CANCELLED when the session is no longer current, DENIED without a question for any other word.
std::string answer_remote_request(RequestDesks desks, std::string_view word,
                                  const RequestStillCurrent& request_still_current);

// The asking computer's judge: `answer` is the text after "R " to the pending request `word`.
// The kind's own answers, or one answer status word kept verbatim; nothing when the answer is
// malformed. The judged text is what the panel shows and RESULT returns.
std::optional<std::string> judge_answer(std::string_view word, std::string_view answer);

}  // namespace kv
