// Judging the answers that come back from the other computer: a Windows peer's replies and the
// forms a macOS counterpart answers with. The judged text is what the panel shows and RESULT returns.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// `answer` is the text after "R ". Nothing when it does not fit `pending_word` (malformed).
std::optional<std::string> judge_answer(std::string_view pending_word, std::string_view answer);

}  // namespace kv
