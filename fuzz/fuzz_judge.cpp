// Judging the other computer's answers. The first byte picks the request that is pending, the rest
// is the answer. Whatever comes back is shown on the panel and returned by RESULT, so a verdict
// must be printable one-line UTF-8; it must depend only on the answer's words, not on the blanks
// between them; a lone status word is answered with itself; a specific verdict must be one of the
// forms of the pending request; and no figure it shows may be impossible (a share above 100 %, a
// free amount above its total).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "requests/requests.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr std::array<std::string_view, 6> pending_words = {"CHECK",   "POWER", "PRINT",
                                                           "SUMMARY", "",      "DENIED"};
constexpr std::array<std::string_view, 8> status_words = {"DENIED",        "CANCELLED",     "UNVERIFIED",
                                                          "UNAVAILABLE",   "AUTH_FAILED",   "NOT_CONFIRMED",
                                                          "STATE_CHANGED", "COMMAND_FAILED"};

bool is_status(std::string_view s) {
  for (auto w : status_words)
    if (s == w) return true;
  return false;
}

bool has_form_of(std::string_view pending, std::string_view verdict) {
  const auto starts = [&](std::string_view p) { return verdict.starts_with(p); };
  if (pending == "CHECK") return starts("READY ");
  if (pending == "POWER") return starts("AC_ONLY") || starts("BATTERY ") || starts("POWER CPU ");
  if (pending == "PRINT") return verdict == "PRINT_STARTED" || verdict == "ALREADY_RUNNING";
  if (pending == "SUMMARY") return starts("Windows ") || starts("macOS ");
  return false;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Every "n%" (n possibly with a decimal point) is at most 100, every "a/b" has a <= b.
bool figures_possible(std::string_view v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%') {
      std::size_t b = i;
      while (b > 0 && (digit(v[b - 1]) || v[b - 1] == '.')) --b;
      if (b < i && std::strtod(std::string(v.substr(b, i - b)).c_str(), nullptr) > 100.0) return false;
    } else if (v[i] == '/' && i > 0 && i + 1 < v.size() && digit(v[i - 1]) && digit(v[i + 1])) {
      std::size_t b = i, e = i + 1;
      while (b > 0 && digit(v[b - 1])) --b;
      while (e < v.size() && digit(v[e])) ++e;
      const std::string_view x = v.substr(b, i - b), y = v.substr(i + 1, e - i - 1);
      if (x.size() != y.size() ? x.size() > y.size() : x > y) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view pending = pending_words[data[0] % pending_words.size()];
  const std::string_view answer(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto verdict = kv::judge_answer(pending, answer);

  const auto words = kv::split_ascii_words(answer);
  if (words.size() == 1 && is_status(words[0])) check(verdict == std::string(words[0]));
  std::string spaced, blanked = "\r\n";
  for (auto w : words) {
    spaced += (spaced.empty() ? "" : " ") + std::string(w);
    blanked += std::string(w) + " \t\f";
  }
  check(kv::judge_answer(pending, spaced) == verdict);
  check(kv::judge_answer(pending, blanked) == verdict);
  if (!verdict) return 0;

  check(!verdict->empty() && kv::is_valid_utf8(*verdict));
  for (unsigned char c : *verdict) check(c >= 0x20 && c != 0x7F);
  if (is_status(*verdict))
    check(words.size() == 1 && words[0] == *verdict);
  else
    check(has_form_of(pending, *verdict));
  check(figures_possible(*verdict));
  return 0;
}
