#include "desktop/panel.h"

#include "diagnostics/diagnostics.h"
#include "words/words.h"

namespace kv::panel {

// The phone line ends at y 56, where the buttons below it begin, so that it never paints over
// their top border.
const std::array<ControlSpec, 21> layout = {{
    {id_phone_line, "STATIC", style_static, "Avvio in corso...", 22, 18, 440, 38},
    {id_usb, "BUTTON", style_button, "1. Collega USB", 20, 56, 123, 40},
    {id_browser, "BUTTON", style_button, "2. Apri condivisione", 151, 56, 181, 40},
    {id_bridge_reset, "BUTTON", style_button, "Termina", 340, 56, 123, 40},
    {id_usb_result, "STATIC", style_static, "Collega un solo telefono con debug USB autorizzato.", 22, 112,
     440, 40},
    {id_claim, "BUTTON", style_button, "Attendi la richiesta da Chrome", 22, 157, 440, 40},
    {id_analyse, "BUTTON", style_button, "Analizza PC", 20, 210, 123, 40},
    {id_share, "BUTTON", style_button, "Condividi MCP \u00b7 60 s", 151, 210, 181, 40},
    {id_revoke, "BUTTON", style_button, "Revoca", 340, 210, 123, 40},
    {id_diagnostics_status, "STATIC", style_static, "Diagnostica Windows \u00b7 solo lettura", 22, 264, 440,
     40},
    {id_summary, "STATIC", style_static, "", 22, 306, 440, 138},
    {id_session_heading, "STATIC", style_static, "Assistenza tra computer \u00b7 invito privato monouso", 22,
     450, 445, 24},
    {id_invite_box, "EDIT", style_edit, "", 22, 477, 440, 32},
    {id_invite_create, "BUTTON", style_button, "Crea invito", 20, 516, 105, 40},
    {id_join, "BUTTON", style_button, "Collega", 131, 516, 100, 40},
    {id_remote_summary, "BUTTON", style_button, "Diagnosi", 237, 516, 111, 40},
    {id_disconnect, "BUTTON", style_button, "Disconnetti", 354, 516, 110, 40},
    {id_session_status, "STATIC", style_static, "", 22, 563, 440, 82},
    {id_view, "BUTTON", style_button, "Solo visione", 20, 646, 120, 40},
    {id_control, "BUTTON", style_button, "Controlla desktop", 147, 646, 164, 40},
    {id_end_screen, "BUTTON", style_button, "Ferma desktop", 317, 646, 147, 40},
}};

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Splits off the next word; empty when none is left.
std::string_view next_word(std::string_view& s) {
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  std::size_t j = i;
  while (j < s.size() && !is_blank(s[j])) ++j;
  std::string_view w = s.substr(i, j - i);
  s.remove_prefix(j);
  return w;
}

std::string phone_line(const PanelSnapshot& s) {
  if (!s.phone_paired)
    return "Codice Android     " + s.android_code + "     \u00b7     valido per " +
           std::to_string(whole_seconds(s.now, s.code_expiry)) + " s";
  if (s.surface.empty()) return "Android abbinato. Apri la condivisione.";
  return std::string(s.surface == "monitor" ? "Monitor" : "Scheda") + "   \u00b7   " +
         (s.manual ? "Controllo" : "Solo visione") + "   \u00b7   fotogramma " + std::to_string(s.seen_seq);
}

std::string diagnostics_status(const PanelSnapshot& s) {
  if (s.phone_paired) return "Diagnosi sospesa durante il collegamento al telefono.";
  if (!s.share_deadline && !s.sampling)
    return "Solo anteprima locale. Condividi consente la lettura MCP sul PC.";
  if (!s.share_deadline) return "Campionamento in corso\u2026";
  // Whole seconds left, plus one: a fresh share reads 60, the last second before the end 1.
  return "Riepilogo condiviso in locale con MCP \u00b7 ancora " +
         std::to_string(whole_seconds(s.now, *s.share_deadline) + 1) + " s";
}

}  // namespace

PanelView panel_view(const PanelSnapshot& s) {
  PanelView v;
  v.phone_line = phone_line(s);
  v.diagnostics_status = diagnostics_status(s);
  if (s.sample_held) v.summary = summary_text(s.sample);
  v.analyse_enabled = !s.phone_paired && !s.sampling;
  v.share_enabled = !s.phone_paired && s.sample_held && !s.share_deadline;
  v.revoke_enabled = s.sample_held || s.sampling;
  v.claim_enabled = s.pending_claim.has_value();
  v.claim_text =
      v.claim_enabled ? "Confronta il codice e autorizza\u2026" : "In attesa della scelta in Chrome";
  return v;
}

std::optional<std::string> invite_box_update(const SessionDisplay& session, bool attempt_active,
                                             std::string_view box_text) {
  if (!session.invite_text.empty()) {
    // Only a differing box is written, so typing is not disturbed while it shows the invite.
    if (box_text != session.invite_text) return session.invite_text;
    return std::nullopt;
  }
  if (attempt_active || session.status_line.starts_with("Invito scaduto")) {
    if (!box_text.empty()) return std::string();
  }
  return std::nullopt;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string> session_command(int id, std::string_view invite_box) {
  switch (id) {
    case id_invite_create:
      return std::string(words::invite);
    case id_join:
      return std::string(words::join) + std::string(trim_blanks(invite_box));
    case id_remote_summary:
      return std::string(words::summary);
    case id_disconnect:
      return std::string(words::stop);
    default:
      return std::nullopt;
  }
}

std::optional<std::string_view> desktop_command(int id) {
  switch (id) {
    case id_view:
      return words::view;
    case id_control:
      return words::control;
    case id_end_screen:
      return words::end_screen;
    default:
      return std::nullopt;
  }
}

ReplyAction judge_session_reply(std::string_view r) {
  if (r.size() >= 4 && (r.starts_with("KV1-") || r.starts_with("KV2-") || r.starts_with("KV3-")))
    return ReplyAction::show_invite;
  if (r == words::busy || r == words::invalid || r == words::offline || r == words::no_route)
    return ReplyAction::warn;
  if (r == words::closed || r == words::connecting) return ReplyAction::clear_invite;
  return ReplyAction::none;
}

bool desktop_reply_warns(std::string_view r) { return r == words::offline || r == words::busy; }

std::optional<ConsentQuestion> consent_question(std::string_view claim_text) {
  std::string_view rest = claim_text;
  const std::string_view code = next_word(rest);
  if (code.empty()) return std::nullopt;
  const std::string_view surface = next_word(rest);
  const std::string_view mode = next_word(rest);
  ConsentQuestion q;
  q.code = std::string(code);
  q.text = "Confermi " + std::string(surface == "monitor" ? "MONITOR" : "SCHEDA") + " \u00b7 " +
           (mode == "manual" ? "CONTROLLO MOUSE E TASTIERA" : "SOLA VISIONE") + "?\n\nCodice " + q.code +
           "\n\nProcedi solo se il codice coincide con quello della pagina Chrome che hai aperto tu.";
  return q;
}

std::uint64_t share_token_from(std::span<const std::uint8_t, 16> random) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | random[static_cast<std::size_t>(i)];
  return (v >> 1) | 1;
}

}  // namespace kv::panel
