#include "diagnostics/diagnostics.h"

#include <array>
#include <vector>

#include "base/u128.h"
#include "base/utf8.h"
#include "version.h"
#include "words/words.h"

namespace kv {

namespace {

std::string dec(std::uint64_t v) { return u128_to_decimal(v); }

std::string or_nd(std::uint64_t v) { return v == 0 ? "n.d." : dec(v); }

std::string pair_mib(std::uint64_t part, std::uint64_t total) {
  return total == 0 ? "n.d." : dec(part) + " / " + dec(total) + " MiB";
}

// part x 10 < total, where a product beyond 64 bits is not below (it exceeds any total).
bool below_tenth(std::uint64_t part, std::uint64_t total) {
  if (total == 0) return false;
  return static_cast<u128>(part) * 10 < total;
}

}  // namespace

const char* spooler_word(std::uint64_t state) {
  switch (state) {
    case spooler_stopped:
      return "fermo";
    case spooler_start_pending:
    case spooler_stop_pending:
    case spooler_continue_pending:
    case spooler_pause_pending:
      return "in transizione";
    case spooler_running:
      return "attivo";
    case spooler_paused:
      return "in pausa";
    default:
      return "n.d.";
  }
}

const char* spooler_display_word(std::uint64_t state) {
  switch (state) {
    case spooler_stopped:
      return "ferma";
    case spooler_running:
      return "attiva";
    default:
      return "n.d.";
  }
}

std::string summary_notes(const SystemSample& s) {
  std::string notes;
  auto add = [&](const char* note) {
    if (!notes.empty()) notes += ", ";
    notes += note;
  };
  if (s.cpu_percent >= 90 && s.cpu_percent <= 100) add("CPU alta nel campione: ripetere");
  if (below_tenth(s.ram_available_mib, s.ram_total_mib)) add("RAM disponibile sotto 10%");
  if (below_tenth(s.disk_free_mib, s.disk_total_mib)) add("spazio sotto 10%");
  if (s.spooler_state == spooler_stopped) add("servizio stampa fermo");
  if (notes.empty()) add("nessuna soglia superata nei dati disponibili");
  return notes;
}

std::string summary_text(const SystemSample& s) {
  const std::string cpu = s.cpu_percent <= 100 ? dec(s.cpu_percent) + "%" : "n.d.";
  std::string t;
  t += "Kestrovaline " + std::string(product_version) + " | Windows build " + or_nd(s.build) +
       " | avvio da " + dec(s.uptime_minutes) + " min\n";
  t += "CPU " + or_nd(s.logical_processors) + " logiche | utilizzo su 0,5 s: " + cpu + "\n";
  t += "RAM disponibile / totale: " + pair_mib(s.ram_available_mib, s.ram_total_mib) + "\n";
  t += "Volume Windows disponibile / totale: " + pair_mib(s.disk_free_mib, s.disk_total_mib) + "\n";
  t += std::string("Servizio stampa: ") + spooler_word(s.spooler_state) + " | campione Unix UTC " +
       dec(s.sampled_at) + "\n";
  t += "Indicazioni: " + summary_notes(s);
  return t;
}

std::string windows_reply_line(const SystemSample& s) {
  const auto f = s.fields();
  std::string line(words::windows_summary);
  for (std::size_t i = 0; i < 9; ++i) {  // sampled_at is not sent
    line += ' ';
    line += dec(f[i]);
  }
  return line;
}

std::optional<std::string> render_windows_reply(std::string_view reply) {
  const std::vector<std::string_view> w = split_ascii_words(reply);
  if (w.size() != 10 || w[0] != words::windows_summary) return std::nullopt;
  std::array<std::uint64_t, 9> n{};
  for (std::size_t i = 0; i < n.size(); ++i) {
    std::optional<std::uint64_t> v = u64_parse_decimal(w[i + 1]);
    if (!v) return std::nullopt;
    n[i] = *v;
  }
  const std::uint64_t build = n[0], logical = n[1], cpu = n[2], ram_total = n[3], ram_avail = n[4],
                      disk_total = n[5], disk_free = n[6], uptime = n[7], spooler = n[8];
  if (ram_avail > ram_total || logical == 0 || cpu > 101 || disk_free > disk_total || spooler >= 8) {
    return std::nullopt;
  }
  const std::string cpu_text = cpu == cpu_not_available ? "n.d." : dec(cpu) + "%";
  return "Windows " + dec(build) + " · " + dec(logical) + " CPU · " + cpu_text + " · RAM libera " +
         dec(ram_avail) + "/" + dec(ram_total) + " MiB · disco libero " + dec(disk_free) + "/" +
         dec(disk_total) + " MiB · avvio " + dec(uptime) + " min · stampa " + spooler_display_word(spooler);
}

std::uint64_t compute_cpu_percent(std::uint64_t idle1, std::uint64_t kernel1, std::uint64_t user1,
                                  std::uint64_t idle2, std::uint64_t kernel2, std::uint64_t user2, bool ok1,
                                  bool ok2) {
  if (!ok1 || !ok2 || idle2 < idle1) return cpu_not_available;
  // 128-bit sums and products: corrupt readings near 2^64 must not wrap into a plausible figure.
  const u128 total1 = static_cast<u128>(kernel1) + user1;
  const u128 total2 = static_cast<u128>(kernel2) + user2;
  if (total2 <= total1) return cpu_not_available;
  const u128 total = total2 - total1;
  const u128 idle = idle2 - idle1;
  if (idle > total) return cpu_not_available;
  return 100 - static_cast<std::uint64_t>((idle * 100 + total / 2) / total);
}

std::uint64_t cpu_percent_for_processors(std::uint64_t measured, std::uint64_t logical_processors) {
  return logical_processors >= 65 ? cpu_not_available : measured;
}

}  // namespace kv
