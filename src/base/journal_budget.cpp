#include "base/journal_budget.h"

namespace kv {

namespace {

constexpr std::string_view text_full =
    "Diario pieno per questa sessione: le righe successive non vengono scritte";

}  // namespace

bool SessionLines::fits(std::string_view text, std::uint64_t limit) const {
  return spent_ + prefix_.size() + text.size() + journal_line_overhead <= limit;
}

void SessionLines::write(Journal& j, std::string_view text) {
  spent_ += prefix_.size() + text.size() + journal_line_overhead;
  j.record(prefix_ + std::string(text));
}

void SessionLines::open(Journal& j, std::string prefix, std::string_view text) {
  *this = SessionLines{};
  prefix_ = std::move(prefix);
  spent_ = prefix_.size() + text.size() + journal_line_overhead;
  j.record_opening(prefix_ + std::string(text), journal_session_room);
}

void SessionLines::flush_repeats(Journal& j) {
  if (repeats_ == 0) {
    last_repeatable_.clear();
    return;
  }
  const std::string text = last_repeatable_ + " · ancora " + std::to_string(repeats_) + " volte";
  last_repeatable_.clear();
  repeats_ = 0;
  if (fits(text, journal_session_room))
    write(j, text);
  else
    ++left_out_;
}

void SessionLines::line(Journal& j, std::string_view text) {
  flush_repeats(j);
  if (fits(text, journal_session_bytes)) {
    write(j, text);
    return;
  }
  ++left_out_;
  if (!told_full_ && fits(text_full, journal_session_room)) {
    told_full_ = true;
    write(j, text_full);
  }
}

void SessionLines::repeatable(Journal& j, std::string_view text) {
  if (!last_repeatable_.empty() && text == last_repeatable_) {
    ++repeats_;
    return;
  }
  line(j, text);
  last_repeatable_ = std::string(text);
}

void SessionLines::closing(Journal& j, std::string_view text) {
  flush_repeats(j);
  if (left_out_ > 0) {
    const std::string skipped = "Righe non scritte: " + std::to_string(left_out_);
    if (fits(skipped, journal_session_room)) {
      left_out_ = 0;
      write(j, skipped);
    }
  }
  if (fits(text, journal_session_room))
    write(j, text);
  else
    ++left_out_;
}

}  // namespace kv
