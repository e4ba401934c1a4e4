#include "peer/judge.h"

#include <array>
#include <cstdint>
#include <vector>

#include "base/u128.h"
#include "base/utf8.h"
#include "diagnostics/diagnostics.h"
#include "words/words.h"

namespace kv {

namespace {

constexpr std::uint64_t battery_percent_max = 100;
constexpr std::uint64_t cpu_power_mw_max = 1000000;
constexpr std::uint64_t mac_cpu_tenths_max = 1000;
constexpr std::uint64_t mac_cups_state_max = 2;
constexpr std::size_t mac_version_max = 24;

bool is_mac_version(std::string_view v) {
  if (v.empty() || v.size() > mac_version_max) return false;
  for (char c : v)
    if (c != '.' && (c < '0' || c > '9')) return false;
  return true;
}

const char* cups_state_word(std::uint64_t state) {
  switch (state) {
    case 1:
      return "attivo";
    case 2:
      return "su richiesta";
    default:
      return "n.d.";
  }
}

// "SUMMARY {version} {cpus} {cpu_tenths} {ram} {disk_free} {disk_total} {cups}", from a macOS peer.
std::optional<std::string> judge_mac_summary(const std::vector<std::string_view>& w) {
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

std::optional<std::string> judge_specific(std::string_view pending, std::string_view answer,
                                          const std::vector<std::string_view>& w) {
  if (pending == words::check) {
    if (w.size() == 2 && w[1] == "1") {
      if (w[0] == "WIN") return "READY Windows 1.0";
      if (w[0] == "MAC") return "READY macOS 1.0";
    }
  } else if (pending == words::power) {
    if (w.size() == 1 && w[0] == "AC_ONLY") return "AC_ONLY · Rete elettrica, nessuna batteria";
    if (w.size() == 2) {
      auto n = u64_parse_decimal(w[1]);
      if (n && w[0] == "BATTERY" && *n <= battery_percent_max) return "BATTERY " + std::to_string(*n) + "%";
      if (n && w[0] == "POWER" && *n <= cpu_power_mw_max) return "POWER CPU " + std::to_string(*n) + " mW";
    }
  } else if (pending == words::print) {
    if (w.size() == 1 && (w[0] == "PRINT_STARTED" || w[0] == "ALREADY_RUNNING")) return std::string(w[0]);
  } else if (pending == words::summary) {
    if (w.size() == 10 && w[0] == "WINDOWS") return render_windows_reply(answer);
    if (w.size() == 8 && w[0] == "SUMMARY") return judge_mac_summary(w);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> judge_answer(std::string_view pending_word, std::string_view answer) {
  const auto w = split_ascii_words(answer);
  if (auto r = judge_specific(pending_word, answer, w)) return r;
  if (w.size() == 1 && word_in(w[0], word_answer_status)) return std::string(w[0]);
  return std::nullopt;
}

}  // namespace kv
