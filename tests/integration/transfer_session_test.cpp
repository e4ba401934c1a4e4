// Files and texts between two PeerNodes over real loopback TCP, and a node against a scripted peer
// that lies about what it sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/sha256.h"
#include "peer/peer.h"
#include "peer/transfers.h"
#include "support/fake_desk.h"
#include "support/fake_transfer_desk.h"
#include "support/memory_journal.h"
#include "support/peer_harness.h"
#include "support/scripted_peer.h"
#include "transfer/offer.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using kv::Consent;
using kvtest::FakeDesk;
using kvtest::FakeTransferDesk;
using kvtest::wait_until;
using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + i / 509);
  return b;
}

std::string fingerprint(const Bytes& b) {
  std::uint8_t d[32];
  crypto::sha256(d, b);
  return transfer::fingerprint_of(d);
}

// Waits until the node's TRANSFER_STATUS is no longer under way; that status.
std::string transfer_end(PeerNode& node, std::chrono::milliseconds limit = 10s) {
  std::string s;
  wait_until(
      [&] {
        s = node.run_command("TRANSFER_STATUS");
        return s != "PENDING" && !s.starts_with("SENDING") && !s.starts_with("RECEIVING");
      },
      limit);
  return s;
}

class TwoComputersTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    assisted.set_listener_opener_for_tests(kvtest::loopback_listener_opener());
    tech.set_transfer_desk(tech_files, tech_files);
    assisted.set_transfer_desk(assisted_files, assisted_files);
    const std::string invite = assisted.run_command("DIRECT");
    ASSERT_EQ(tech.run_command("JOIN " + invite), "CONNECTING");
    ASSERT_TRUE(kvtest::wait_connected(assisted));
    ASSERT_TRUE(kvtest::wait_connected(tech));
  }
  FakeDesk tech_desk, assisted_desk;
  FakeTransferDesk tech_files, assisted_files;
  kvtest::MemoryJournal tech_journal, assisted_journal;
  PeerNode tech{tech_desk, system_clock(), {}, nullptr, tech_journal};
  PeerNode assisted{assisted_desk, system_clock(), {}, nullptr, assisted_journal};
};

// The journal's lines about files and texts, without their session prefix.
std::vector<std::string> transfer_lines(kvtest::MemoryJournal& j) {
  std::vector<std::string> out;
  for (const std::string& l : j.lines()) {
    const std::size_t dot = l.find(" · ");
    const std::string what = dot == std::string::npos ? l : l.substr(dot + 4);
    for (const char* start : {"Offerta", "Risposta", "Invio finito", "Ricezione finita"})
      if (what.starts_with(start)) out.push_back(what);
  }
  return out;
}

TEST_F(TwoComputersTransfer, AFileEachWayYesAndNo) {
  const Bytes log = pattern(200000), fix = pattern(70001);
  assisted_files.files["C:\\log\\app.log"] = log;
  tech_files.files["C:\\fix\\driver\u202Etxt.exe"] = fix;

  // Assisted to technician, Yes.
  tech_files.answers = {Consent::given};
  EXPECT_EQ(assisted.run_command("SEND_FILE C:\\log\\app.log"), "PENDING");
  EXPECT_EQ(transfer_end(assisted), "SAVED");
  EXPECT_EQ(transfer_end(tech), "SAVED Download\\Kestrovaline\\app.log");
  EXPECT_EQ(tech_files.placed.at("app.log"), log);
  ASSERT_EQ(tech_files.questions.size(), 1u);
  // Who offers it: the other computer as this one sees it, and the session's reference, which
  // both computers' journals hold.
  const std::string& q = tech_files.questions[0];
  const std::string who = "Il computer abbinato (da 127.0.0.1, riferimento ";
  ASSERT_TRUE(q.starts_with(who)) << q;
  EXPECT_EQ(q.substr(who.size() + 9),
            ") vuole inviarti un file.\n\nNome: «app.log»\nDimensione: 200000 byte\n"
            "Impronta (SHA-256): " +
                fingerprint(log) + "\n\nSarà salvato in Download\\Kestrovaline. Accettare il file?");
  EXPECT_EQ(tech_files.timeouts[0], 150);
  // Both journals: the offer with its name, size and fingerprint, the answer, how it ended and
  // where the file went.
  const std::string what = "file «app.log» · 200000 byte · impronta " + fingerprint(log);
  EXPECT_EQ(transfer_lines(assisted_journal),
            (std::vector<std::string>{"Offerta inviata · " + what, "Risposta ricevuta · file: sì",
                                      "Invio finito · file «app.log»: completato"}));
  EXPECT_EQ(transfer_lines(tech_journal),
            (std::vector<std::string>{"Offerta ricevuta · " + what, "Risposta inviata · file: sì",
                                      "Ricezione finita · file «app.log»: completato · salvato in "
                                      "«Download\\\\Kestrovaline\\\\app.log»"}));

  // Technician to assisted: a program whose name hides its extension; No, then Yes.
  EXPECT_EQ(tech.run_command("SEND_FILE C:\\fix\\driver\u202Etxt.exe"), "PENDING");
  EXPECT_EQ(transfer_end(tech), "DENIED");
  EXPECT_EQ(transfer_end(assisted), "DENIED");
  EXPECT_TRUE(assisted_files.placed.empty());
  assisted_files.answers = {Consent::given};
  EXPECT_EQ(tech.run_command("SEND_FILE C:\\fix\\driver\u202Etxt.exe"), "PENDING");
  EXPECT_EQ(transfer_end(tech), "SAVED");
  EXPECT_EQ(transfer_end(assisted), "SAVED Download\\Kestrovaline\\drivertxt.exe");
  EXPECT_EQ(assisted_files.placed.at("drivertxt.exe"), fix);
  ASSERT_EQ(assisted_files.questions.size(), 2u);
  EXPECT_NE(
      assisted_files.questions[1].find("Nome: «driver\\u{202e}txt.exe»\nSarà salvato come «drivertxt.exe»\n"
                                       "Attenzione: è un programma."),
      std::string::npos)
      << assisted_files.questions[1];
  EXPECT_TRUE(assisted_files.nothing_left());
  EXPECT_TRUE(tech_desk.questions.empty() && assisted_desk.questions.empty());

  // A file that is not there.
  EXPECT_EQ(tech.run_command("SEND_FILE C:\\none.txt"), "PENDING");
  EXPECT_EQ(transfer_end(tech), "INVALID");
  // The session goes on.
  EXPECT_EQ(kvtest::ask(tech, "CHECK"), "READY Windows 1.0");
}

TEST_F(TwoComputersTransfer, TextsEachWayAndAFileAskedFor) {
  assisted_files.answers = {Consent::given};
  EXPECT_EQ(tech.run_command("SEND_TEXT ping 192.168.1.1\n\u202Eexe.ipconfig"), "PENDING");
  EXPECT_EQ(transfer_end(tech), "SAVED");
  ASSERT_EQ(assisted_files.clipboard, (std::vector<std::string>{"ping 192.168.1.1\n\u202Eexe.ipconfig"}));
  EXPECT_NE(assisted_files.questions.at(0).find("«ping 192.168.1.1»\n«\\u{202e}exe.ipconfig»\n"),
            std::string::npos)
      << assisted_files.questions[0];
  tech_files.answers = {Consent::refused};
  EXPECT_EQ(assisted.run_command("SEND_TEXT segreto"), "PENDING");
  EXPECT_EQ(transfer_end(assisted), "DENIED");
  // A question the desk could not show is no Yes either.
  tech_files.answers = {Consent::not_asked};
  EXPECT_EQ(assisted.run_command("SEND_TEXT segreto"), "PENDING");
  EXPECT_EQ(transfer_end(assisted), "DENIED");
  EXPECT_EQ(tech_files.questions.size(), 2u);
  EXPECT_TRUE(tech_files.clipboard.empty());

  // The technician asks; the person cancels the dialog, then picks a file.
  EXPECT_EQ(kvtest::ask(tech, "ASK_FILE"), "CANCELLED");
  assisted_files.files["C:\\Users\\m\\report.pdf"] = pattern(5000);
  assisted_files.picked = "C:\\Users\\m\\report.pdf";
  tech_files.answers = {Consent::given};
  EXPECT_EQ(kvtest::ask(tech, "ASK_FILE"), "OFFERED");
  // Before their offer is here the status says a transfer is on its way, not how the text ended.
  EXPECT_NE(tech.run_command("TRANSFER_STATUS"), "DENIED");
  EXPECT_EQ(transfer_end(tech), "SAVED Download\\Kestrovaline\\report.pdf");
  EXPECT_EQ(tech_files.placed.at("report.pdf"), pattern(5000));
  EXPECT_EQ(assisted_files.dialogs.size(), 2u);
}

TEST_F(TwoComputersTransfer, BusyBesideAControlDesktopAndAnotherTransfer) {
  EXPECT_EQ(tech.run_command("CONTROL"), "PENDING");  // the viewer's session, control mode
  EXPECT_EQ(tech.run_command("SEND_FILE C:\\a"), "BUSY");
  EXPECT_EQ(tech.run_command("SEND_TEXT a"), "BUSY");
  EXPECT_EQ(tech.run_command("END_SCREEN"), "CLOSED");
  ASSERT_TRUE(wait_until([&] { return tech.run_command("SEND_TEXT a") != "BUSY"; }));
  EXPECT_EQ(tech.run_command("SEND_TEXT b"), "BUSY");  // one at a time
  EXPECT_EQ(transfer_end(tech), "DENIED");             // nobody said Yes
}

// Cancelled by either side and cut by the session's end: nothing partial is left.
TEST_F(TwoComputersTransfer, CancelledEitherSideOrCutLeavesNothing) {
  const Bytes big = pattern(3 * 1024 * 1024);
  tech_files.files["C:\\big.bin"] = big;
  assisted_files.write_delay = 5ms;  // about half a second for the whole file
  for (int how = 0; how < 3; ++how) {
    assisted_files.answers = {Consent::given};
    ASSERT_EQ(tech.run_command("SEND_FILE C:\\big.bin"), "PENDING");
    ASSERT_TRUE(wait_until([&] { return assisted.run_command("TRANSFER_STATUS").starts_with("RECEIVING"); }));
    if (how == 0) {
      EXPECT_EQ(assisted.run_command("CANCEL_TRANSFER"), "CLOSED");
      EXPECT_EQ(transfer_end(tech), "CANCELLED");
      EXPECT_EQ(transfer_end(assisted), "CANCELLED");
    } else if (how == 1) {
      EXPECT_EQ(tech.run_command("CANCEL_TRANSFER"), "CLOSED");
      EXPECT_EQ(transfer_end(tech), "CANCELLED");
      EXPECT_EQ(transfer_end(assisted), "CANCELLED");
    } else {
      EXPECT_EQ(tech.run_command("STOP"), "CLOSED");
      EXPECT_EQ(transfer_end(assisted), "FAILED SESSION_ENDED");
    }
    EXPECT_TRUE(assisted_files.nothing_left()) << how;
    EXPECT_TRUE(assisted_files.placed.empty()) << how;
  }
}

// A peer that offers one thing and sends another; the node said Yes and keeps nothing.
TEST(TransferAgainstScript, LyingOffersKeepNothing) {
  const Bytes content = pattern(40000);
  struct Case {
    const char* what;
    std::uint64_t offered;
    std::string fp;
    std::vector<std::size_t> chunks;
    std::string expect;  // the node's line
  };
  const Case cases[] = {
      {"more bytes than offered", 40000, fingerprint(content), {32000, 8000, 100}, "T 5 FAILED SIZE"},
      {"fewer bytes", 40000, fingerprint(content), {32000}, "T 5 FAILED SIZE"},
      {"a wrong fingerprint", 40000, "0000000000000000", {32000, 8000}, "T 5 FAILED FINGERPRINT"},
  };
  for (const auto& c : cases) {
    FakeDesk desk;
    FakeTransferDesk files;
    files.answers = {Consent::given};
    PeerNode node(desk, system_clock());
    node.set_transfer_desk(files, files);
    auto peer = kvtest::join_scripted_peer(node);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->send("Q FILE 5 " + std::to_string(c.offered) + " " + c.fp + " x.bin"));
    EXPECT_EQ(peer->next_line(), "R ACCEPTED") << c.what;
    std::size_t off = 0;
    for (std::size_t n : c.chunks) {
      ASSERT_TRUE(peer->send("T 5 C " + std::to_string(n)));
      Bytes b(n, 0x55);
      for (std::size_t i = 0; i < n && off + i < content.size(); ++i) b[i] = content[off + i];
      off += n;
      ASSERT_TRUE(peer->send_bytes(b));
    }
    if (off <= c.offered) {
      ASSERT_TRUE(peer->send("T 5 END"));
    }
    // The node confirms what it has after each chunk.
    auto said = peer->next_line();
    while (said && said->starts_with("T 5 GOT ")) said = peer->next_line();
    EXPECT_EQ(said, c.expect) << c.what;
    EXPECT_TRUE(files.nothing_left()) << c.what;
    EXPECT_TRUE(files.placed.empty()) << c.what;
    // The session goes on: a request still works.
    ASSERT_TRUE(peer->send("Q CHECK"));
    EXPECT_EQ(peer->next_line(), "R WIN 1") << c.what;
  }
}

// A program that knows no transfers ends the session on the offer, as on any request it does not
// know; the offer then ends with a text that says so.
TEST(TransferAgainstScript, AnOlderPeerEndsTheSessionOnTheOffer) {
  FakeDesk desk;
  FakeTransferDesk files;
  files.files["C:\\a.txt"] = pattern(10);
  PeerNode node(desk, system_clock());
  node.set_transfer_desk(files, files);
  auto peer = kvtest::join_scripted_peer(node);
  ASSERT_TRUE(peer);
  ASSERT_EQ(node.run_command("SEND_FILE C:\\a.txt"), "PENDING");
  const auto offer = peer->next_line();
  ASSERT_TRUE(offer && offer->starts_with("Q FILE ")) << offer.value_or("");
  peer.reset();  // what an older program does with a request it does not know
  EXPECT_EQ(transfer_end(node), "FAILED NOT_ANSWERED");
}

// Offers that break the rules end the session, as any malformed request does.
TEST(TransferAgainstScript, MalformedOffersEndTheSession) {
  for (const char* line : {"Q FILE 5 10 0123456789abcdef", "Q FILE 0 10 0123456789abcdef x",
                           "Q TEXT 5 0 0123456789abcdef", "T 5 C 0", "T x END"}) {
    FakeDesk desk;
    PeerNode node(desk, system_clock());
    auto peer = kvtest::join_scripted_peer(node);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->send(line));
    EXPECT_TRUE(peer->closed_by_node()) << line;
  }
}

}  // namespace
}  // namespace kv
