/*
 * Checks the Italian text derived from transfer status lines and the confirmation shown before
 * clipboard text is sent. Statuses without progress, or with inconsistent numbers, must give no
 * progress text.
 */
#include "desktop/transfer_panel.h"

#include <gtest/gtest.h>

namespace kv::panel {
namespace {

TEST(TransferPanel, ProgressTextForEachStatus) {
  struct Case {
    const char* status;
    std::optional<std::string> text;
  };
  // Percentages round down: 12345 of 27000 is 45.7 and shows 45. An empty file shows 100%, with no
  // division by zero.
  const Case cases[] = {
      {"PENDING", "In attesa della risposta…"},
      {"SENDING 12345 27000", "Invio in corso · 45% · 12.345 di 27.000 byte"},
      {"RECEIVING 4294967296 4294967296", "Ricezione in corso · 100% · 4.294.967.296 di 4.294.967.296 byte"},
      {"RECEIVING 0 0", "Ricezione in corso · 100% · 0 di 0 byte"},
      {"SENDING 5 4", std::nullopt},
      {"SENDING 5", std::nullopt},
      {"SAVED Download\\Kestrovaline\\a.txt", std::nullopt},
      {"DENIED", std::nullopt},
      {"IDLE", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer_progress_text(c.status), c.text) << c.status;
}

TEST(TransferPanel, TheSenderSeesWhatTheClipboardSends) {
  // The 17 bytes are 12 for the first line, 1 for the newline, 3 for U+202E in UTF-8 and 1 for x.
  EXPECT_EQ(
      send_text_confirmation("ping 1.1.1.1\n\u202Ex"),
      "Inviare questo testo degli appunti al computer abbinato (17 byte)?\n\n«ping 1.1.1.1»\n«\\u{202e}x»\n\n"
      "L’altro computer lo vedrà e deciderà se metterlo nei suoi appunti.");
  EXPECT_FALSE(transfer_refusal_text("PENDING"));
  EXPECT_EQ(transfer_refusal_text("OFFLINE"), "Nessuna sessione collegata.");
}

}  // namespace
}  // namespace kv::panel
