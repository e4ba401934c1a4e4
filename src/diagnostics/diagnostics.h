// The three written forms of a SystemSample: the multi-line summary shown to the user, the
// one-line WINDOWS reply sent to the technician, and the technician's display of that reply.
// Also the sample arithmetic that does not need Windows, so that it is tested everywhere.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desk/system_sample.h"

namespace kv {

inline constexpr std::uint64_t cpu_not_available = 101;

// Six lines joined by "\n", no line feed after the last.
std::string summary_text(const SystemSample& s);
// The notes of the summary's last line, joined by ", ".
std::string summary_notes(const SystemSample& s);
// "WINDOWS" and fields 1-9 as plain decimals (raw values, 0 and 101 included).
std::string windows_reply_line(const SystemSample& s);
// The technician's display of a WINDOWS reply; nothing when the reply is malformed.
std::optional<std::string> render_windows_reply(std::string_view reply);

// Spooler state words: the summary's ("fermo", "attivo", ...) and the technician's display
// ("ferma", "attiva", "n.d.": it agrees with "stampa").
const char* spooler_word(std::uint64_t state);
const char* spooler_display_word(std::uint64_t state);

// Busy share between two GetSystemTimes readings (100 ns units; kernel time includes idle time),
// rounded to the nearest whole percent; cpu_not_available when either reading failed or the
// readings do not make sense.
std::uint64_t compute_cpu_percent(std::uint64_t idle1, std::uint64_t kernel1, std::uint64_t user1,
                                  std::uint64_t idle2, std::uint64_t kernel2, std::uint64_t user2, bool ok1,
                                  bool ok2);
// The processor times cover one group of at most 64 processors, so with 65 or more the measured
// figure does not describe the machine and is replaced by cpu_not_available.
std::uint64_t cpu_percent_for_processors(std::uint64_t measured, std::uint64_t logical_processors);

}  // namespace kv
