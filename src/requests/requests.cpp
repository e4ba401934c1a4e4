/*
 * Finds a request's record in the request_kinds table by its word and calls the answer or judge
 * function stored there, so the code here names no kind.
 */
#include "requests/requests.h"

#include "base/utf8.h"

namespace kv {

const RequestKind* find_request_kind(std::string_view word) {
  for (const RequestKind* kind : request_kinds)
    if (kind->word == word) return kind;
  return nullptr;
}

const RequestKind* find_request_kind_of_line(std::string_view request) {
  const std::size_t blank = request.find(' ');
  // Without a blank, substr(0, npos) takes the whole text. "POWER " with a trailing blank finds
  // its kind but is refused below, since the blank alone counts as arguments.
  const RequestKind* kind = find_request_kind(request.substr(0, blank));
  if (!kind || (blank != std::string_view::npos && !kind->with_arguments)) return nullptr;
  return kind;
}

std::string answer_request(const RequestKind& kind, RequestDesks desks,
                           const RequestStillCurrent& still_current) {
  if (kind.asks_person && !still_current()) return std::string(words::cancelled);
  if (!kind.answer) return std::string(words::denied);  // handed on, never answered here
  return kind.answer(desks, still_current);
}

std::string answer_remote_request(RequestDesks desks, std::string_view word,
                                  const RequestStillCurrent& request_still_current) {
  if (!request_still_current()) return std::string(words::cancelled);
  const RequestKind* kind = find_request_kind(word);
  // File and text kinds do ask the person but have a null answer, so that test must come before
  // the call.
  if (!kind || !kind->asks_person || !kind->answer) return std::string(words::denied);
  return kind->answer(desks, request_still_current);
}

std::optional<std::string> judge_answer(std::string_view word, std::string_view answer) {
  const auto w = split_ascii_words(answer);
  if (const RequestKind* kind = find_request_kind(word))
    if (kind->judge)
      if (auto r = kind->judge(answer, w)) return r;
  // Reached also when the kind's judge refuses or is null; "DENIED x" fails here for having two
  // words.
  if (w.size() == 1 && word_in(w[0], word_answer_status)) return std::string(w[0]);
  return std::nullopt;
}

}  // namespace kv
