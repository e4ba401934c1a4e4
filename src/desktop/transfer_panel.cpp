#include "desktop/transfer_panel.h"

#include "base/journal.h"
#include "base/u128.h"
#include "base/utf8.h"
#include "transfer/transfer_wire.h"
#include "words/words.h"

namespace kv::panel {

namespace {

// 1234567 → "1.234.567", as Italian writes thousands.
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> transfer_progress_text(std::string_view status) {
  if (status == words::pending) return "In attesa della risposta…";
  const auto w = split_ascii_words(status);
  if (w.size() != 3 || (w[0] != transfer::wire::sending && w[0] != transfer::wire::receiving)) return std::nullopt;
  const auto done = u64_parse_decimal(w[1]), size = u64_parse_decimal(w[2]);
  if (!done || !size || *done > *size) return std::nullopt;
  const std::uint64_t percent =
      *size == 0 ? 100 : static_cast<std::uint64_t>(static_cast<unsigned __int128>(*done) * 100 / *size);
  return std::string(w[0] == transfer::wire::sending ? "Invio in corso" : "Ricezione in corso") + " · " +
         std::to_string(percent) + "% · " + grouped(*done) + " di " + grouped(*size) + " byte";
}

std::string send_text_confirmation(std::string_view text) {
  std::string preview;
  std::size_t start = 0;
  for (int n = 0; n < 8 && start < text.size(); ++n) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    preview += escape_peer_text(text.substr(start, end - start), 160) + "\n";
    start = end + 1;
  }
  if (start < text.size()) preview += "…\n";
  return "Inviare questo testo degli appunti al computer abbinato (" + std::to_string(text.size()) +
         " byte)?\n\n" + preview + "\nL’altro computer lo vedrà e deciderà se metterlo nei suoi appunti.";
}

std::optional<std::string> transfer_refusal_text(std::string_view reply) {
  if (reply == words::pending) return std::nullopt;
  if (reply == words::busy)
    return "Non ora: è in corso un altro trasferimento, una richiesta o un desktop remoto in controllo.";
  if (reply == words::offline) return "Nessuna sessione collegata.";
  return "Il trasferimento non è partito (" + std::string(reply) + ").";
}

}  // namespace kv::panel
