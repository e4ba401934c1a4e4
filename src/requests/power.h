// POWER: the battery level, or mains power without a battery, shared only on the person's Yes.
// Answers AC_ONLY or "BATTERY {n}"; UNAVAILABLE without a question when there is nothing to share.
// A macOS counterpart answers "POWER {milliwatts}", its processor's draw.
#pragma once
#include <cstdint>

#include "base/u128.h"
#include "requests/request_kind.h"
#include "words/words.h"

namespace kv {

inline constexpr char mains_only_question[] =
    "Condividere con il computer abbinato lo stato energetico? Alimentazione di rete, batteria assente.";
inline std::string battery_question(unsigned percent) {
  return "Condividere il livello della batteria (" + std::to_string(percent) + "%) con il computer abbinato?";
}

namespace power_request_detail {

constexpr std::uint8_t ac_online = 1;
constexpr std::uint8_t no_system_battery = 128;
constexpr std::uint64_t battery_percent_max = 100;
constexpr std::uint64_t cpu_power_mw_max = 1000000;

inline std::string answer(RequestDesks desks, const RequestStillCurrent& still_current) {
  const std::optional<PowerStatus> ps = desks.system.power_status();
  if (!ps) return std::string(words::unavailable);
  if (ps->ac_line_status == ac_online && ps->battery_flag == no_system_battery) {
    const bool yes = desks.person.ask_remote_consent(mains_only_question) == Consent::given;
    return std::string(yes && still_current() ? words::ac_only : words::denied);
  }
  if (ps->battery_life_percent <= battery_percent_max) {
    const unsigned n = ps->battery_life_percent;
    const bool yes = desks.person.ask_remote_consent(battery_question(n)) == Consent::given;
    return yes && still_current() ? std::string(words::battery) + " " + std::to_string(n)
                                  : std::string(words::denied);
  }
  return std::string(words::unavailable);  // 255: no reading to share, so nothing to ask
}

inline std::optional<std::string> judge(std::string_view, std::span<const std::string_view> w) {
  if (w.size() == 1 && w[0] == words::ac_only)
    return std::string(words::ac_only) + " · Rete elettrica, nessuna batteria";
  if (w.size() != 2) return std::nullopt;
  const auto n = u64_parse_decimal(w[1]);
  if (n && w[0] == words::battery && *n <= battery_percent_max)
    return std::string(words::battery) + " " + std::to_string(*n) + "%";
  if (n && w[0] == words::power_draw && *n <= cpu_power_mw_max)
    return std::string(words::power_draw) + " CPU " + std::to_string(*n) + " mW";
  return std::nullopt;
}

}  // namespace power_request_detail

inline constexpr RequestKind power_request{
    .word = words::power,
    .journal_kind = "stato di alimentazione",
    .asks_person = true,
    .answer = power_request_detail::answer,
    .judge = power_request_detail::judge,
};

}  // namespace kv
