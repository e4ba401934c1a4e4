// SUMMARY: the read-only system summary, shown to the person whole and sent only on their Yes.
// Answers the WINDOWS line of exactly the sample the person saw (diagnostics/diagnostics.h). A
// macOS counterpart answers "SUMMARY {version} {cpus} {cpu_tenths} {ram} {disk_free} {disk_total}
// {cups}".
#pragma once
#include <array>
#include <cstdint>

#include "base/u128.h"
#include "diagnostics/diagnostics.h"
#include "requests/request_kind.h"
#include "words/words.h"

namespace kv {

inline constexpr char summary_question_head[] = "Condividere questo riepilogo con il computer abbinato?\n\n";

namespace summary_request_detail {

constexpr std::size_t windows_words = 1 + SystemSample::field_count - 1;  // the sample time stays home
constexpr std::size_t mac_words = 8;
constexpr std::uint64_t mac_cpu_tenths_max = 1000;
constexpr std::uint64_t mac_cups_state_max = 2;
constexpr std::size_t mac_version_max = 24;

inline std::string answer(RequestDesks desks, const RequestStillCurrent& still_current) {
  const SystemSample sample = desks.system.take_sample();
  if (!still_current()) return std::string(words::denied);
  const bool yes =
      desks.person.ask_remote_consent(summary_question_head + summary_text(sample)) == Consent::given;
  // The very sample the user saw, not a fresh one.
  return yes && still_current() ? windows_reply_line(sample) : std::string(words::denied);
}

inline bool is_mac_version(std::string_view v) {
  if (v.empty() || v.size() > mac_version_max) return false;
  for (char c : v)
    if (c != '.' && (c < '0' || c > '9')) return false;
  return true;
}

inline const char* cups_state_word(std::uint64_t state) {
  switch (state) {
    case 1:
      return "attivo";
    case 2:
      return "su richiesta";
    default:
      return "n.d.";
  }
}

inline std::optional<std::string> judge_mac(std::span<const std::string_view> w) {
  if (!is_mac_version(w[1])) return std::nullopt;
  std::array<std::uint64_t, 6> n{};
  for (std::size_t i = 0; i < n.size(); ++i) {
    auto v = u64_parse_decimal(w[i + 2]);
    if (!v) return std::nullopt;
    n[i] = *v;
  }
  const auto [cpus, cpu_tenths, ram, disk_free, disk_total, cups] = n;
  if (cpus == 0 || cpu_tenths > mac_cpu_tenths_max || disk_free > disk_total || cups > mac_cups_state_max)
    return std::nullopt;
  const std::string load = std::to_string(cpu_tenths / 10) + "." + std::to_string(cpu_tenths % 10);
  return "macOS " + std::string(w[1]) + " · " + std::to_string(cpus) + " CPU · " + load + "% · RAM " +
         std::to_string(ram) + " MiB · disco libero " + std::to_string(disk_free) + "/" +
         std::to_string(disk_total) + " MiB · CUPS " + cups_state_word(cups);
}

inline std::optional<std::string> judge(std::string_view answer, std::span<const std::string_view> w) {
  if (w.size() == windows_words && w[0] == words::windows_summary) return render_windows_reply(answer);
  if (w.size() == mac_words && w[0] == words::mac_summary) return judge_mac(w);
  return std::nullopt;
}

}  // namespace summary_request_detail

inline constexpr RequestKind summary_request{
    .word = words::summary,
    .journal_kind = "riepilogo del sistema",
    .asks_person = true,
    .answer = summary_request_detail::answer,
    .judge = summary_request_detail::judge,
};

}  // namespace kv
