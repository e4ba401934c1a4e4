#include "peer/session_journal.h"

#include <array>

#include "base/hex.h"
#include "base/journal.h"
#include "base/utf8.h"
#include "crypto/blake2s.h"
#include "requests/requests.h"
#include "screen/screen_window.h"
#include "words/words.h"

namespace kv {

namespace {

constexpr std::string_view label_yes = "sì";
constexpr std::string_view label_no = "no";
constexpr std::string_view label_expired = "scaduta";
constexpr std::string_view label_unavailable = "non disponibile";
constexpr std::string_view label_withdrawn = "annullata";

// What an answer word means, in words; nothing for a reply that carries something.
std::optional<std::string_view> status_label(std::string_view reply) {
  if (reply == words::denied || reply == words::auth_failed || reply == words::not_confirmed) return label_no;
  if (reply == words::cancelled) return label_expired;
  if (reply == words::unavailable) return label_unavailable;
  if (reply == words::unverified) return "sì, effetto non verificato";
  if (reply == words::state_changed) return "annullata: lo stato era cambiato";
  if (reply == words::command_failed) return "sì, comando non riuscito";
  return std::nullopt;
}

// The parts a reply carries, by their names (never their values).
std::string_view reply_parts(std::string_view reply) {
  const std::string_view head = reply.substr(0, reply.find(' '));
  if (head == "WIN") return "tipo di computer e versione del protocollo";
  if (head == "AC_ONLY") return "alimentazione di rete, nessuna batteria";
  if (head == "BATTERY") return "livello della batteria";
  if (head == "POWER") return "consumo del processore";
  if (head == "PRINT_STARTED") return "spooler avviato";
  if (head == "ALREADY_RUNNING") return "spooler già attivo";
  if (head == "WINDOWS")
    return "versione di Windows, processori, carico, memoria, disco, tempo dall’avvio, stampa";
  if (head == "SUMMARY") return "versione di macOS, processori, carico, memoria, disco, stampa";
  return "contenuto non riconosciuto";
}

// Who closed a desktop that had started, from its close reason.
std::string screen_end_words(std::string_view reason) {
  if (reason == screen_reason_remote_end) return "Desktop chiuso dall’altro computer";
  if (reason == screen_reason_ended || reason == screen_reason_local_end) return "Desktop chiuso da te";
  if (reason == screen_reason_timed_out || reason.starts_with("Desktop ")) return std::string(reason);
  if (reason == screen_reason_input_failed) return "Desktop chiuso · " + std::string(reason);
  return "Desktop chiuso con la fine della sessione";
}

std::string tally_text(const InputTally& t) {
  return std::to_string(t.clicks) + " clic, " + std::to_string(t.keys) + " tasti, " +
         std::to_string(t.characters) + " caratteri scritti";
}

}  // namespace

std::string session_event(std::uint64_t n, std::string_view what) {
  return "sessione " + std::to_string(n) + " · " + std::string(what);
}

std::string_view request_kind(std::string_view word) {
  if (const RequestKind* kind = find_request_kind(word)) return kind->journal_kind;
  if (word == words::view) return "vedere il desktop";
  if (word == words::control) return "controllare il desktop";
  return "richiesta sconosciuta";
}

std::string answer_event(std::string_view word, std::string_view reply) {
  reply = trim_ascii(reply);
  std::string s = std::string(request_kind(word)) + ": ";
  if (const auto label = status_label(reply)) return s + std::string(*label);
  s += std::string(label_yes) + " · " + std::string(reply_parts(reply)) + " · " +
       std::to_string(reply.size()) + " byte";
  return s;
}

std::string request_sent_event(std::string_view word) {
  return "Richiesta inviata · " + std::string(request_kind(word));
}

std::string request_received_event(std::string_view word) {
  return "Richiesta ricevuta · " + std::string(request_kind(word));
}

std::string answer_sent_event(std::string_view word, std::string_view reply) {
  return "Risposta inviata · " + answer_event(word, reply);
}

std::string answer_received_event(std::string_view word, std::string_view reply) {
  return "Risposta ricevuta · " + answer_event(word, reply);
}

std::string busy_answer_event(std::string_view word) {
  return "Richiesta rifiutata · " + std::string(request_kind(word)) +
         ": occupato, già in corso un’altra richiesta";
}

std::string answer_dropped_event(std::string_view word) {
  return "Risposta non inviata · " + std::string(request_kind(word)) + ": scaduta (la sessione è finita)";
}

std::string unanswered_event(std::string_view word) {
  return "Nessuna risposta · " + std::string(request_kind(word)) + ": " + std::string(label_expired);
}

std::string invalid_line_event(std::string_view line) {
  return "Riga non valida dall’altro computer " + escape_peer_text(line);
}

std::string invalid_request_event(std::string_view word) {
  return "Richiesta non valida " + escape_peer_text(word);
}

std::string invalid_answer_event(std::string_view word, std::size_t size) {
  return "Risposta non valida · " + std::string(request_kind(word)) + " · " + std::to_string(size) + " byte";
}

std::string invite_made_event(bool relay) {
  return std::string("Invito creato · ") + (relay ? "via relay" : "diretto") + " · valido 3 minuti";
}

std::string joining_event(bool relay, const SocketAddrV4& addr) {
  return std::string("Collegamento a un invito ricevuto · ") + (relay ? "via relay " : "diretto verso ") +
         addr.to_string();
}

std::string session_opened_event(bool relay, const SocketAddrV4& seen, std::string_view reference) {
  return std::string("Sessione aperta · ") + (relay ? "via relay " : "diretta con ") + seen.to_string() +
         " · riferimento " + std::string(reference);
}

std::string session_reference(std::span<const std::uint8_t, 32> handshake_hash) {
  constexpr std::string_view label = "Kestrovaline/1/riferimento";
  std::array<std::uint8_t, crypto::blake2s_hash_size> d{};
  crypto::blake2s_256(d, handshake_hash,
                      std::span(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()));
  const std::string hex = to_hex(std::span<const std::uint8_t>(d.data(), 4));
  return hex.substr(0, 4) + "-" + hex.substr(4);
}

namespace {

// "2026-12-31 23:59:58 +01:00", as journal_line writes it.
bool is_line_time(std::string_view t) {
  constexpr std::string_view form = "0000-00-00 00:00:00 +00:00";
  if (t.size() != form.size()) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (form[i] == '0' ? (t[i] < '0' || t[i] > '9')
        : i == 20      ? (t[i] != '+' && t[i] != '-')
                       : t[i] != form[i])
      return false;
  }
  return true;
}

}  // namespace

JournalRecall recall_sessions(std::string_view text) {
  constexpr std::string_view stamp_end = " · ", session = "sessione ", ended = "Fine della sessione";
  JournalRecall r;
  std::vector<JournalRecall::Open> seen;  // by first appearance
  std::vector<bool> closed;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    const std::size_t sep = line.find(stamp_end);
    if (sep == std::string_view::npos) continue;
    const std::string_view time = line.substr(0, sep);
    if (!is_line_time(time)) continue;
    std::string_view rest = line.substr(sep + stamp_end.size());
    if (!rest.starts_with(session)) continue;
    rest.remove_prefix(session.size());
    std::uint64_t n = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 19 && rest[digits] >= '0' && rest[digits] <= '9')
      n = n * 10 + static_cast<std::uint64_t>(rest[digits++] - '0');
    if (digits == 0 || !rest.substr(digits).starts_with(stamp_end)) continue;
    const std::string_view what = rest.substr(digits + stamp_end.size());
    if (n > r.last_number) r.last_number = n;
    std::size_t i = 0;
    while (i < seen.size() && seen[i].number != n) ++i;
    if (i == seen.size()) {
      seen.push_back({n, {}});
      closed.push_back(false);
    }
    seen[i].last_seen = std::string(time);
    if (what.starts_with(ended)) closed[i] = true;
  }
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (!closed[i]) r.open.push_back(std::move(seen[i]));
  return r;
}

std::string cut_off_event(std::string_view last_seen) {
  return session_ended_event(
      "interrotta: il programma si è fermato senza chiuderla (arresto forzato, "
      "blocco o mancanza di corrente) · ultima riga scritta " +
      std::string(last_seen));
}

void close_cut_off_sessions(FileJournal& journal, SessionStatus& status) {
  const JournalRecall recall = recall_sessions(journal.read_all());
  for (const auto& open : recall.open)
    journal.record(session_event(open.number, cut_off_event(open.last_seen)));
  auto g = status.lock();
  if (g->attempts < recall.last_number) g->attempts = recall.last_number;
}

std::string_view loop_end_text(LoopEnd e) {
  switch (e) {
    case LoopEnd::replaced:
      return ended_by_you;
    case LoopEnd::time_limit:
      return "tempo massimo di 15 minuti raggiunto";
    case LoopEnd::silence:
      return "linea caduta: nessun segnale dall’altro computer per 15 s";
    case LoopEnd::closed_by_other:
      return "chiusa dall’altro computer";
    case LoopEnd::invalid_line:
      return "chiusa per una riga non valida dall’altro computer";
    case LoopEnd::link_failed:
      break;
  }
  return "linea caduta: errore di rete";
}

std::string_view attempt_failed_text(const Error& e, bool relay, bool creating_side) {
  if (e.kind == ErrorKind::timed_out) {
    if (creating_side) return "invito scaduto: nessuno si è collegato in 3 minuti";
    return relay ? "nessuna risposta dal relay o dall’altro computer in 20 s"
                 : "nessuna risposta dall’altro computer in 20 s";
  }
  if (e.kind == ErrorKind::invalid_data) return "invito errato o già usato: le chiavi non corrispondono";
  return relay ? "relay non raggiungibile" : "altro computer non raggiungibile";
}

std::string session_ended_event(std::string_view why, std::optional<std::int64_t> lasted_s) {
  std::string out = "Fine della sessione · " + std::string(why);
  if (lasted_s) {
    const std::int64_t s = *lasted_s < 0 ? 0 : *lasted_s;
    out += " · durata ";
    if (s >= 60) {
      const std::int64_t sec = s % 60;
      out += std::to_string(s / 60) + " min " + (sec < 10 ? "0" : "") + std::to_string(sec) + " s";
    } else {
      out += std::to_string(s) + " s";
    }
  }
  return out;
}

namespace {

// The sharing side's lowest rung, when the link made it send frames below the full picture.
std::string reduced_quality_note(ScreenSession& s) {
  if (!s.sharing) return {};
  const std::size_t rung = lowest_rung(s).value_or(rung_top);
  const auto m = s.monitor();
  if (rung == rung_top || !m) return {};
  const auto size = capture_size(m->right - m->left, m->bottom - m->top, rung);
  if (!size) return {};
  return " · qualità ridotta per la linea lenta: fino a " + std::to_string(size->width) + " × " +
         std::to_string(size->height) + ", qualità " + std::to_string(frame_rungs[rung].quality);
}

}  // namespace

std::string screen_started_event(ScreenSession& s) {
  std::string out = s.sharing ? "Desktop condiviso · " : "Desktop remoto aperto · ";
  out += s.control ? screen_mode_control : screen_mode_view;
  if (const auto m = s.monitor()) {
    out += " · monitor " + std::to_string(m->right - m->left) + " × " + std::to_string(m->bottom - m->top) +
           " · origine (" + std::to_string(m->left) + ", " + std::to_string(m->top) + ")";
  }
  return out;
}

std::string screen_ended_event(ScreenSession& s, bool started) {
  // Once closed, the status text is the reason it closed.
  const std::string reason = screen_status_text(s);
  const std::string_view kind = request_kind(s.control ? words::control : words::view);
  if (!started) {
    // Withdrawn by the side that asked: the technician's own end, or the end line reaching the
    // sharing side before its person answered.
    const bool withdrawn = reason == (s.sharing ? screen_reason_remote_end : screen_reason_local_end);
    std::string label(withdrawn ? label_withdrawn : label_no);
    if (reason == screen_reason_timed_out) label = label_expired;
    if (reason.starts_with("Desktop non disponibile"))
      label = reason.substr(std::string_view("Desktop ").size());
    return std::string(s.sharing ? "Risposta inviata · " : "Risposta ricevuta · ") + std::string(kind) +
           ": " + label;
  }
  const ScreenCounts c = screen_counts(s);
  std::string out = screen_end_words(reason) + " · " + std::to_string(c.frames) +
                    (s.sharing ? " immagini inviate" : " immagini ricevute");
  if (s.control) out += (s.sharing ? " · ricevuti " : " · inviati ") + tally_text(c.tally);
  return out + reduced_quality_note(s);
}

}  // namespace kv
