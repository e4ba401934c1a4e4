#include "diagnostics/actions.h"

#include "diagnostics/diagnostics.h"

namespace kv {

namespace {

constexpr std::uint8_t ac_online = 1;
constexpr std::uint8_t no_system_battery = 128;

std::string answer_power(Desk& desk, const std::function<bool()>& still_current) {
  const std::optional<PowerStatus> ps = desk.power_status();
  if (!ps) return "UNAVAILABLE";
  if (ps->ac_line_status == ac_online && ps->battery_flag == no_system_battery) {
    const bool yes = desk.ask_remote_consent(mains_only_question) == Consent::given;
    return yes && still_current() ? "AC_ONLY" : "DENIED";
  }
  if (ps->battery_life_percent <= 100) {
    const unsigned n = ps->battery_life_percent;
    const bool yes = desk.ask_remote_consent(battery_question(n)) == Consent::given;
    return yes && still_current() ? "BATTERY " + std::to_string(n) : "DENIED";
  }
  return "UNAVAILABLE";  // 255: no reading to share, so nothing to ask
}

std::string answer_print(Desk& desk, const std::function<bool()>& still_current) {
  // The question comes first even when the spooler turns out to be running: reading its state is
  // itself something the user agrees to.
  if (desk.ask_remote_consent(print_question) != Consent::given || !still_current()) return "DENIED";
  switch (desk.query_spooler_state()) {
    case spooler_stopped:
      return still_current() ? desk.start_print_spooler() : "UNAVAILABLE";
    case spooler_running:
      return "ALREADY_RUNNING";
    default:
      return "UNAVAILABLE";
  }
}

std::string answer_summary(Desk& desk, const std::function<bool()>& still_current) {
  const SystemSample sample = desk.take_sample();
  if (!still_current()) return "DENIED";
  const bool yes = desk.ask_remote_consent(summary_question_head + summary_text(sample)) == Consent::given;
  // The very sample the user saw, not a fresh one.
  return yes && still_current() ? windows_reply_line(sample) : "DENIED";
}

}  // namespace

std::string battery_question(unsigned percent) {
  return "Condividere il livello della batteria (" + std::to_string(percent) + "%) con il computer abbinato?";
}

std::string answer_remote_request(Desk& desk, std::string_view word,
                                  const std::function<bool()>& request_still_current) {
  if (!request_still_current()) return "CANCELLED";
  if (word == "POWER") return answer_power(desk, request_still_current);
  if (word == "PRINT") return answer_print(desk, request_still_current);
  if (word == "SUMMARY") return answer_summary(desk, request_still_current);
  return "DENIED";
}

}  // namespace kv
