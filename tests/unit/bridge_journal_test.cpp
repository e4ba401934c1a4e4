// What the phone bridge and the panel's MCP share write in the journal: pairing, Chrome's share
// request and the panel's answer, each share with what it showed and why it ended, and the MCP
// share with its reading and revocation. Never a code, a key or the summary's values.
#include "state/bridge_journal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "desktop/panel_model.h"
#include "support/memory_journal.h"
#include "web/bridge.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// No session attempt is ever active and injection succeeds, so an input the bridge accepts is
// answered "ok" and counted in the journal.
class Links final : public BridgeLinks {
 public:
  bool session_attempt_active() override { return false; }
  bool inject_on_single_monitor(std::string_view) override { return true; }
};

constexpr std::string_view claim_key = "0123456789abcdef0123456789abcdef";
const SystemSample sample{22631, 12, 9, 32000, 17000, 953000, 401000, 5000, 4, 1735689600};

class BridgeJournal : public ::testing::Test {
 protected:
  // Sends a request as the phone. Without a key it uses the one kept from the last pairing;
  // pairing itself passes "-", as there is no key yet.
  HttpResponse phone(std::string_view path, std::string body, std::string_view key = {}) {
    return route(state, links, clock.now(), BridgePort::phone, path, key.empty() ? phone_key : key,
                 std::move(body));
  }
  HttpResponse pc(std::string_view path, std::string body) {
    return route(state, links, clock.now(), BridgePort::pc, path, claim_key, std::move(body));
  }
  void pair() {
    std::string code;
    {
      // The code is copied under the lock, and the block ends before the request, so that route
      // does not run while this thread holds state.mu.
      std::scoped_lock l(state.mu);
      code = state.bridge.android_code;
    }
    const HttpResponse r = phone("/pair", code, "-");
    // An ASSERT in a helper leaves only the helper: the test goes on, with the old phone_key.
    ASSERT_EQ(r.status, 200);
    phone_key = r.body;
    // Codes and keys of earlier pairings stay in the list, so the final check covers all of them.
    secrets.push_back(code);
    secrets.push_back(phone_key);
  }
  std::string claim(std::string body) {
    const HttpResponse r = pc("/claim", std::move(body));
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(r.status, 200);
    secrets.push_back(r.body);
    return r.body;
  }
  // To be called last, once the journal and the list of secrets are full. An empty secret would be
  // found in each line and fail the test.
  void expect_no_secret() {
    for (const auto& line : journal.lines())
      for (const auto& s : secrets) EXPECT_EQ(line.find(s), std::string::npos) << line;
  }

  ManualClock clock;
  RefusingDesk desk;
  kvtest::MemoryJournal journal;
  // Holds the clock and the journal declared above it, so it must come after them: members are
  // built in this order and destroyed in the reverse one.
  AppState state{clock, journal};
  Links links;
  std::string phone_key;
  std::vector<std::string> secrets;
};

TEST_F(BridgeJournal, PairingSharesAndTheirEnds) {
  EXPECT_EQ(phone("/pair", "00000000", "-").status, 403);
  pair();
  const std::string code = claim("monitor manual");
  ASSERT_TRUE(approve_claim(state, clock.now(), code));
  ASSERT_EQ(pc("/manual", "monitor").status, 200);
  // FF D8 and FF D9 are the start and end markers of a JPEG; what lies between is no real picture.
  ASSERT_EQ(pc("/frame", "\xFF\xD8 one \xFF\xD9").status, 200);
  ASSERT_EQ(phone("/next", "0").status, 200);
  // The phone reports picture 1 as seen, which gives the "1 immagini mostrate" of the closing
  // line. In the last share nothing is reported and the line says 0.
  ASSERT_EQ(phone("/seen", "1").status, 200);
  ASSERT_EQ(phone("/input", "1 1 click 2 2").body, "ok");
  // Chrome's stop ends the pairing along with the share, so the next part has to pair again.
  ASSERT_EQ(pc("/stop", "").status, 200);

  // A tab share the person refuses in the panel, left to expire, then a pairing left unused.
  pair();
  claim("browser view");
  PeerNode node(desk, clock);
  // The refusal gets its own line at once, but the request still runs out later and is journalled
  // as expired too.
  PanelModel(state, node, [] { return sample; }).refuse_claim();
  clock.advance(61s);
  tick(state, clock.now());
  // 61 + 240 = 301 seconds since the pairing, just past the 5 minutes allowed without a share.
  clock.advance(240s);
  tick(state, clock.now());
  // A share whose uploads stop.
  pair();
  ASSERT_TRUE(approve_claim(state, clock.now(), claim("browser view")));
  ASSERT_EQ(pc("/start", "browser").status, 200);
  // No picture arrives for 3 seconds after the start, and the next tick ends both share and
  // pairing.
  clock.advance(3s);
  tick(state, clock.now());

  // The whole journal is compared, so a missing, doubled or misplaced line fails as well as a
  // wrong one.
  EXPECT_EQ(journal.lines(),
            (std::vector<std::string>{
                "telefono · Abbinamento rifiutato · codice errato (tentativo 1 di 5)",
                "telefono · Abbinamento riuscito",
                "telefono · Chrome chiede di condividere · monitor · controllo",
                "telefono · Condivisione autorizzata nel pannello",
                "telefono · Condivisione avviata · monitor · controllo",
                "telefono · Condivisione terminata · fermata da Chrome · 1 immagini mostrate · 1 input",
                "telefono · Abbinamento terminato · fermata da Chrome",
                "telefono · Abbinamento riuscito",
                "telefono · Chrome chiede di condividere · scheda di Chrome · sola visione",
                "telefono · Condivisione rifiutata nel pannello",
                "telefono · Richiesta di condivisione scaduta",
                "telefono · Abbinamento terminato · nessuna condivisione entro 5 minuti",
                "telefono · Abbinamento riuscito",
                "telefono · Chrome chiede di condividere · scheda di Chrome · sola visione",
                "telefono · Condivisione autorizzata nel pannello",
                "telefono · Condivisione avviata · scheda di Chrome · sola visione",
                "telefono · Condivisione terminata · Chrome non invia più immagini · 0 immagini "
                "mostrate · 0 input",
                "telefono · Abbinamento terminato · Chrome non invia più immagini",
            }));
  expect_no_secret();
}

TEST_F(BridgeJournal, TheMcpShareItsReadingAndItsEnds) {
  PeerNode node(desk, clock);
  PanelModel model(state, node, [] { return sample; });
  const auto analyse = [&] {
    model.start_analysis();
    // The clock of the model stands still, so this waits in real time: up to 400 rounds of 5 ms,
    // about 2 seconds, until refresh reports a sample.
    for (int i = 0; i < 400 && !model.refresh().sample_held; ++i) std::this_thread::sleep_for(5ms);
  };
  analyse();
  model.start_share();
  // The request with index 0 and token 0 opens the reading and returns the token that the
  // following ones must show.
  const std::int64_t token = model.answer_handover(0, 0);
  // -1 would be a refusal. The ten values read one by one make a single journal line, "10 valori".
  for (std::uint64_t i = 1; i <= 10; ++i) ASSERT_NE(model.answer_handover(i, token), -1);
  model.revoke_share();
  analyse();
  model.start_share();
  // Exactly the 60 seconds of the share: at its last moment it already counts as expired, and
  // refresh is what notices it.
  clock.advance(60s);
  model.refresh();
  analyse();
  model.start_share();
  analyse();  // a new analysis ends the share
  model.start_share();
  // The journal has the pairing first and the closed MCP share after it.
  pair();  // pairing a phone withdraws it
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{
                                 "MCP · Riepilogo condiviso con i programmi MCP di questo computer per 60 s",
                                 "MCP · Riepilogo letto da un programma MCP · 10 valori",
                                 "MCP · Condivisione MCP revocata",
                                 "MCP · Riepilogo condiviso con i programmi MCP di questo computer per 60 s",
                                 "MCP · Condivisione MCP scaduta",
                                 "MCP · Riepilogo condiviso con i programmi MCP di questo computer per 60 s",
                                 "MCP · Condivisione MCP chiusa · nuova analisi",
                                 "MCP · Riepilogo condiviso con i programmi MCP di questo computer per 60 s",
                                 "telefono · Abbinamento riuscito",
                                 "MCP · Condivisione MCP chiusa · telefono abbinato",
                             }));
  // The sample's first value and the handover token join the code and key that pair() put in the
  // list.
  secrets.push_back("22631");
  secrets.push_back(std::to_string(token));
  expect_no_secret();
}

}  // namespace
}  // namespace kv
