// Summary hand-over: the --mcp process reads the sample the user shared in the running panel, by
// asking the panel's window twelve times with one private message.
//
//   wParam 0        -> the share token while a share is open, else -1
//   wParam 1..10    -> field 1..10 of the shared sample when lParam is the token, else -1
//   anything else   -> -1
//
// The token is read before and after the ten fields, so a copy that spans a revocation or a new
// share is thrown away.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "desk/system_sample.h"
#include "version.h"

namespace kv {

inline constexpr unsigned handover_message = 0x82C7;  // WM_APP + 0x2C7
inline constexpr unsigned handover_timeout_ms = 350;  // per message
// The panel's main window, as FindWindow sees it. The title has three spaces each side of U+00B7.
inline constexpr std::string_view panel_window_class = "KestrovalineUSB";
inline constexpr std::string_view panel_window_title = "Kestrovaline   \u00b7   Windows " KV_PRODUCT_VERSION;

// What the panel's answer needs of the diagnostics slot, copied under the AppState lock.
struct ShareView {
  bool open = false;        // see share_is_open
  std::uint64_t token = 0;  // odd and below 2^63 while a share is open
  SystemSample sample;      // the held sample; meaningful only while open
};

// A share is open when no phone is paired, a sample is held, a deadline is set and now is before it.
bool share_is_open(bool phone_paired, bool sample_held, std::optional<Instant> share_deadline, Instant now);

// The panel's answer to one hand-over message (the window procedure returns it as its LRESULT).
std::int64_t answer_handover(std::uint64_t index, std::int64_t token, const ShareView& view);

// One hand-over message: the answer, or nothing when the call failed or timed out.
using HandoverSend = std::function<std::optional<std::int64_t>(std::uint64_t index, std::int64_t token)>;

// The twelve-message exchange over any transport; nothing on every refusal or failure. Stops at the
// first failing message.
std::optional<SystemSample> collect_shared_sample(const HandoverSend& send);

// Same executable: equal length, equal when ASCII letters are compared without regard to case.
bool same_executable_path(std::string_view a, std::string_view b);

// Finds the running panel of this executable and collects its shared sample. Nothing when no panel
// runs, it belongs to another executable, it does not answer in time, or nothing is shared. Where
// no such panel can exist (the native build), always nothing.
std::optional<SystemSample> fetch_shared_sample();

}  // namespace kv
