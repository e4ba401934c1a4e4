// One kind of remote request, as both computers know it: the word of its "Q" line, what the
// journal calls it, how the assisted computer answers it (the person's Yes through the PersonDesk,
// the readings and actions through the SystemDesk, the session checked again after every wait) and
// how the asking computer judges the answer. Each kind is one file of this folder holding its
// record, its questions and its answer forms; requests.h lists them.
#pragma once
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desk/desk.h"

namespace kv {

// Whether the session that sent the request is still the current, connected one. Asked before
// anything and again after every wait, so a session that ends while a question is open gets its
// refusal whatever the person chose.
using RequestStillCurrent = std::function<bool()>;

// The two roles of the desk an answer uses.
struct RequestDesks {
  PersonDesk& person;
  SystemDesk& system;
  RequestDesks(PersonDesk& p, SystemDesk& s) : person(p), system(s) {}
  RequestDesks(Desk& desk) : person(desk), system(desk) {}  // NOLINT: a whole desk serves both roles
};

struct RequestKind {
  std::string_view word;          // "Q {word}", compared byte for byte
  std::string_view journal_kind;  // what it asks for, in the journal's words
  bool asks_person;               // false: answered from what this program is, with no question
  // The assisted computer's one-line answer. Blocks while a question is open; runs on the
  // request's own thread.
  std::string (*answer)(RequestDesks desks, const RequestStillCurrent& still_current);
  // The asking computer's reading of an answer of this kind (the text after "R ", and its words at
  // runs of ASCII whitespace): the result text, or nothing when the answer is not of this kind.
  // The one-word status answers every kind may get are judged by judge_answer, not here.
  std::optional<std::string> (*judge)(std::string_view answer, std::span<const std::string_view> words);
};

}  // namespace kv
