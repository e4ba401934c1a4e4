// The desktop panel, platform-free: the window and its controls as a table, the texts and
// enabled states computed from the program's state, the session and desktop commands and how
// their replies are judged. panel_win.cpp creates the window from the table and only applies
// what these functions compute.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "desk/system_sample.h"
#include "peer/session_status.h"

namespace kv::panel {

// Control IDs (the menu argument of CreateWindowExW; the test driver uses the same numbers).
enum ControlId : int {
  id_usb = 101,
  id_browser = 102,
  id_bridge_reset = 103,
  id_phone_line = 104,
  id_usb_result = 105,
  id_analyse = 110,
  id_share = 111,
  id_revoke = 112,
  id_diagnostics_status = 113,
  id_summary = 114,
  id_claim = 115,
  id_invite_create = 120,
  id_invite_box = 121,
  id_join = 122,
  id_remote_summary = 123,
  id_disconnect = 124,
  id_session_status = 125,
  id_session_heading = 126,
  id_view = 127,
  id_control = 128,
  id_end_screen = 129,
};

// Window styles as numbers, so that this table stays free of windows.h.
constexpr std::uint32_t style_button = 0x50010000;  // WS_CHILD | WS_VISIBLE | WS_TABSTOP
constexpr std::uint32_t style_static = 0x50000000;  // WS_CHILD | WS_VISIBLE
constexpr std::uint32_t style_edit = 0x50810080;    // ... | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL
constexpr std::uint32_t window_style = 0x00CA0000;  // WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX
constexpr int window_width = 500;                   // outer size, 96-DPI pixels
constexpr int window_height = 744;
constexpr unsigned refresh_timer_id = 1;
constexpr unsigned refresh_interval_ms = 500;
// GetWindowTextW of the invite box reads at most this many UTF-16 units, the NUL included.
constexpr int invite_box_units = 180;

struct ControlSpec {
  int id;
  std::string_view window_class;
  std::uint32_t style;
  std::string_view text;
  int x, y, width, height;  // client coordinates
};

// Creation order, which is also the Tab order.
extern const std::array<ControlSpec, 21> layout;

// What the refresh reads, copied out under the AppState lock (diagnostics slot after the timer's
// expiry and polling steps, and the bridge) and from the session.
struct PanelSnapshot {
  Instant now{};
  bool phone_paired = false;
  bool sample_held = false;
  SystemSample sample;
  bool sampling = false;
  std::optional<Instant> share_deadline;
  std::string android_code;
  Instant code_expiry{};
  std::string surface;  // empty while the phone has no share
  bool manual = false;
  std::uint64_t seen_seq = 0;
  std::optional<std::string> pending_claim;  // "{code} {surface} {mode}"
};

// Every text and enabled state that one refresh writes, except the session lines.
struct PanelView {
  std::string phone_line;          // 104
  std::string diagnostics_status;  // 113
  std::string summary;             // 114
  std::string claim_text;          // 115
  bool analyse_enabled = false;    // 110
  bool share_enabled = false;      // 111
  bool revoke_enabled = false;     // 112
  bool claim_enabled = false;      // 115
  bool operator==(const PanelView&) const = default;
};

PanelView panel_view(const PanelSnapshot& s);

// The invite box's new text after a refresh, or nothing to leave it as the user has it.
std::optional<std::string> invite_box_update(const SessionDisplay& session, bool attempt_active,
                                             std::string_view box_text);

// The session command of a button (120, 122, 123, 124), given the invite box's text.
std::optional<std::string> session_command(int id, std::string_view invite_box);
// The desktop command of a button (127, 128, 129).
std::optional<std::string_view> desktop_command(int id);

enum class ReplyAction { none, show_invite, warn, clear_invite };
ReplyAction judge_session_reply(std::string_view reply);
bool desktop_reply_warns(std::string_view reply);

constexpr std::string_view text_session_warning =
    "Controlla l\u2019invito e termina eventuali altre sessioni.";
constexpr std::string_view text_desktop_warning = "Collega prima i computer e chiudi le richieste in corso.";
constexpr std::string_view text_usb_checking = "Verifica USB in corso...";
constexpr std::string_view text_bridge_reset =
    "Sessione terminata. Il codice precedente \u00e8 stato revocato.";

// The Chrome consent question for a pending claim text, or nothing when it has no code.
struct ConsentQuestion {
  std::string code;
  std::string text;
};
constexpr std::string_view consent_title = "Kestrovaline \u00b7 Consenso";
std::optional<ConsentQuestion> consent_question(std::string_view claim_text);

// A share token from 16 random bytes: the first 8 as a little-endian number, shifted right by one
// and made odd, so it is never 0 and never -1 as a signed window-message result.
std::uint64_t share_token_from(std::span<const std::uint8_t, 16> random);

// ASCII white space off both ends.
std::string_view trim_blanks(std::string_view s);

}  // namespace kv::panel
