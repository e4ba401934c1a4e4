#include "desktop/panel.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "diagnostics/diagnostics.h"

namespace kv::panel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const SystemSample sample{22631, 12, 9, 32000, 17000, 953000, 401000, 5000, 4, 1735689600};
const Instant t0{seconds(1000)};

PanelSnapshot base() {
  PanelSnapshot s;
  s.now = t0;
  s.android_code = "482913";
  s.code_expiry = t0 + seconds(120);
  return s;
}

TEST(PanelView, DiagnosticsStatesGiveTheirTextsAndButtons) {
  struct Case {
    const char* name;
    bool phone, held, sampling;
    std::optional<Instant> deadline;
    std::string status;
    bool analyse, share, revoke;
  } cases[] = {
      {"idle",
       false,
       false,
       false,
       {},
       "Solo anteprima locale. Condividi consente la lettura MCP sul PC.",
       true,
       false,
       false},
      {"sampling", false, false, true, {}, "Campionamento in corso\u2026", false, false, true},
      {"held",
       false,
       true,
       false,
       {},
       "Solo anteprima locale. Condividi consente la lettura MCP sul PC.",
       true,
       true,
       true},
      {"shared, first tick after the press", false, true, false, t0 + milliseconds(59500),
       "Riepilogo condiviso in locale con MCP \u00b7 ancora 60 s", true, false, true},
      {"shared, last half second", false, true, false, t0 + milliseconds(500),
       "Riepilogo condiviso in locale con MCP \u00b7 ancora 1 s", true, false, true},
      {"shared, 30.5 s left", false, true, false, t0 + milliseconds(30500),
       "Riepilogo condiviso in locale con MCP \u00b7 ancora 31 s", true, false, true},
      {"phone paired",
       true,
       false,
       false,
       {},
       "Diagnosi sospesa durante il collegamento al telefono.",
       false,
       false,
       false},
      // Pairing empties the slot, but the texts must not depend on that having happened first.
      {"phone paired, slot not yet emptied", true, true, false, t0 + seconds(5),
       "Diagnosi sospesa durante il collegamento al telefono.", false, false, true},
  };
  for (const auto& c : cases) {
    PanelSnapshot s = base();
    s.phone_paired = c.phone;
    s.sample_held = c.held;
    s.sample = sample;
    s.sampling = c.sampling;
    s.share_deadline = c.deadline;
    const PanelView v = panel_view(s);
    EXPECT_EQ(v.diagnostics_status, c.status) << c.name;
    EXPECT_EQ(v.analyse_enabled, c.analyse) << c.name;
    EXPECT_EQ(v.share_enabled, c.share) << c.name;
    EXPECT_EQ(v.revoke_enabled, c.revoke) << c.name;
    EXPECT_EQ(v.summary, c.held ? summary_text(sample) : "") << c.name;
  }
}

TEST(PanelView, PhoneLine) {
  PanelSnapshot s = base();
  EXPECT_EQ(panel_view(s).phone_line, "Codice Android     482913     \u00b7     valido per 120 s");
  s.now = t0 + milliseconds(119999);
  EXPECT_EQ(panel_view(s).phone_line, "Codice Android     482913     \u00b7     valido per 0 s");
  s.now = t0 + seconds(500);  // long expired: 0, not a negative number
  EXPECT_EQ(panel_view(s).phone_line, "Codice Android     482913     \u00b7     valido per 0 s");

  s.phone_paired = true;
  EXPECT_EQ(panel_view(s).phone_line, "Android abbinato. Apri la condivisione.");
  s.surface = "monitor";
  s.seen_seq = 42;
  EXPECT_EQ(panel_view(s).phone_line, "Monitor   \u00b7   Solo visione   \u00b7   fotogramma 42");
  s.surface = "tab";
  s.manual = true;
  EXPECT_EQ(panel_view(s).phone_line, "Scheda   \u00b7   Controllo   \u00b7   fotogramma 42");
  s.surface = "Monitor";  // only the exact word counts
  EXPECT_EQ(panel_view(s).phone_line, "Scheda   \u00b7   Controllo   \u00b7   fotogramma 42");
}

TEST(PanelView, ClaimButton) {
  PanelSnapshot s = base();
  PanelView v = panel_view(s);
  EXPECT_FALSE(v.claim_enabled);
  EXPECT_EQ(v.claim_text, "In attesa della scelta in Chrome");
  s.pending_claim = "123456 monitor view";
  v = panel_view(s);
  EXPECT_TRUE(v.claim_enabled);
  EXPECT_EQ(v.claim_text, "Confronta il codice e autorizza\u2026");
}

TEST(PanelView, InviteBoxFollowsTheSessionWithoutFightingTheUser) {
  const std::string invite = "KV2-00112233445566778899aabbccddeeff-0123";
  struct Case {
    const char* name;
    std::string invite_text, status;
    bool active;
    std::string box;
    std::optional<std::string> update;
  } cases[] = {
      {"new invite", invite, "Invito valido", true, "", invite},
      {"box already shows it", invite, "Invito valido", true, invite, std::nullopt},
      {"user typed something else", invite, "Invito valido", true, "KV1-other", invite},
      {"attempt under way clears", "", "Connessione in corso\u2026", true, "KV1-typed", ""},
      {"expired invite clears", "", "Invito scaduto, errato o indirizzo non raggiungibile", false, "KV1-x",
       ""},
      {"idle keeps what the user types", "", "Pronto \u00b7 crea o incolla un invito", false, "KV1-typ",
       std::nullopt},
      {"nothing to clear", "", "Connessione in corso\u2026", true, "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(invite_box_update({c.invite_text, c.status}, c.active, c.box), c.update) << c.name;
}

TEST(PanelCommands, SessionAndDesktopCommands) {
  EXPECT_EQ(session_command(id_invite_create, "ignored"), "INVITE");
  EXPECT_EQ(session_command(id_join, " \t KV1-10.0.0.2:5000-ab \r\n "), "JOIN KV1-10.0.0.2:5000-ab");
  EXPECT_EQ(session_command(id_join, "KV1-a b"), "JOIN KV1-a b");  // inner blanks stay
  EXPECT_EQ(session_command(id_remote_summary, ""), "SUMMARY");
  EXPECT_EQ(session_command(id_disconnect, ""), "STOP");
  EXPECT_EQ(session_command(id_view, ""), std::nullopt);
  EXPECT_EQ(desktop_command(id_view), "VIEW");
  EXPECT_EQ(desktop_command(id_control), "CONTROL");
  EXPECT_EQ(desktop_command(id_end_screen), "END_SCREEN");
  EXPECT_EQ(desktop_command(id_join), std::nullopt);
}

TEST(PanelCommands, RepliesAreJudged) {
  struct Case {
    const char* reply;
    ReplyAction action;
  } cases[] = {
      {"KV1-10.0.0.2:40000-00", ReplyAction::show_invite},
      {"KV2-abc", ReplyAction::show_invite},
      {"KV3-", ReplyAction::show_invite},
      {"KV4-abc", ReplyAction::none},
      {"KV1", ReplyAction::none},
      {"BUSY", ReplyAction::warn},
      {"INVALID", ReplyAction::warn},
      {"OFFLINE", ReplyAction::warn},
      {"NO_ROUTE", ReplyAction::warn},
      {"INVALID ", ReplyAction::none},
      {"CLOSED", ReplyAction::clear_invite},
      {"CONNECTING", ReplyAction::clear_invite},
      {"PENDING", ReplyAction::none},
      {"", ReplyAction::none},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_session_reply(c.reply), c.action) << c.reply;
  EXPECT_TRUE(desktop_reply_warns("OFFLINE"));
  EXPECT_TRUE(desktop_reply_warns("BUSY"));
  EXPECT_FALSE(desktop_reply_warns("PENDING"));
  EXPECT_FALSE(desktop_reply_warns("busy"));
}

TEST(PanelConsent, QuestionFromTheClaim) {
  auto q = consent_question("731904 monitor manual");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->code, "731904");
  EXPECT_EQ(q->text,
            "Confermi MONITOR \u00b7 CONTROLLO MOUSE E TASTIERA?\n\nCodice 731904\n\n"
            "Procedi solo se il codice coincide con quello della pagina Chrome che hai aperto tu.");
  q = consent_question("  118 tab view");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->code, "118");
  EXPECT_TRUE(q->text.starts_with("Confermi SCHEDA \u00b7 SOLA VISIONE?\n\nCodice 118\n\n")) << q->text;
  q = consent_question("9");  // surface and mode missing: the cautious words
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->text.starts_with("Confermi SCHEDA \u00b7 SOLA VISIONE?")) << q->text;
  EXPECT_EQ(consent_question(""), std::nullopt);
  EXPECT_EQ(consent_question(" \t"), std::nullopt);
}

TEST(PanelShareToken, OddBelowTwoToTheSixtyThirdFromTheFirstEightBytesLittleEndian) {
  std::array<std::uint8_t, 16> r{};
  EXPECT_EQ(share_token_from(r), 1u);
  r.fill(0xFF);
  EXPECT_EQ(share_token_from(r), 0x7FFFFFFFFFFFFFFFu);
  r.fill(0);
  r[0] = 0x04;  // 4 >> 1 = 2, | 1 = 3
  r[7] = 0x80;  // the top byte, shifted down into bit 62
  r[8] = 0xFF;  // beyond the first eight: unused
  EXPECT_EQ(share_token_from(r), 0x4000000000000003u);
}

}  // namespace
}  // namespace kv::panel
