// One kind of remote request, as both computers know it: the word of its "Q" line, what the
// journal calls it, how the assisted computer answers it (the person's Yes through the PersonDesk,
// the readings and actions through the SystemDesk, the session checked again after every wait) and
// how the asking computer judges the answer. A kind whose "Q" line carries arguments and whose
// exchange goes on past its answer (a file, a text) hands the line and its answer on to the
// session's transfer machinery instead. Each kind is one file of this folder holding its record,
// its questions and its answer forms; requests.h lists them.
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

// Where a kind that goes on past its answer hands its exchange: the session's transfers
// (peer/transfers.h), bound by the session loop to the session and the line it is on. Each call
// is false for a line that breaks the rules, which ends the session.
class RequestExchange {
 public:
  virtual ~RequestExchange() = default;
  // "Q {request}" of the other computer offering something: the whole text after "Q ".
  virtual bool offered(std::string_view request) = 0;
  // "Q {word}" of the other computer asking this one's person for a file.
  virtual bool asked_for_file() = 0;
  // "R {answer}" to this computer's pending request `word` of the kind.
  virtual bool answered(std::string_view word, std::string_view answer) = 0;
};

struct RequestKind {
  std::string_view word;  // "Q {word}", compared byte for byte; the first word of "Q {word} {arguments}"
  std::string_view journal_kind;  // what it asks for, in the journal's words
  bool asks_person;               // false: answered from what this program is, with no question
  // The assisted computer's one-line answer. Blocks while a question is open; runs on the
  // request's own thread.
  std::string (*answer)(RequestDesks desks, const RequestStillCurrent& still_current);
  // The asking computer's reading of an answer of this kind (the text after "R ", and its words at
  // runs of ASCII whitespace): the result text, or nothing when the answer is not of this kind.
  // The one-word status answers every kind may get are judged by judge_answer, not here.
  std::optional<std::string> (*judge)(std::string_view answer, std::span<const std::string_view> words);
  // True for "Q {word} {arguments}"; false: the line is the word alone.
  bool with_arguments = false;
  // Set for a kind that goes on past its answer: the request (the text after "Q ") and later its
  // answer go to the exchange, and `answer` and `judge` are not used.
  bool (*hand_on)(RequestExchange& exchange, std::string_view request) = nullptr;
  // The answers of such a kind, for its journal and the asking side's check.
  std::span<const std::string_view> answer_words = {};
};

}  // namespace kv
