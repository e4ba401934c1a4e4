#include "peer/session_journal.h"

#include "base/journal.h"
#include "base/utf8.h"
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

// A reply that is one upper-case protocol word (an answer status word, PRINT_STARTED, AC_ONLY):
// shown as it is, since it carries nothing of the person.
bool is_single_word(std::string_view reply) {
  if (reply.empty()) return false;
  for (char c : reply)
    if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
  return true;
}

std::string_view answer_label(std::string_view reply) {
  if (reply == words::denied || reply == words::auth_failed || reply == words::not_confirmed) return label_no;
  if (reply == words::cancelled) return label_expired;
  if (reply == words::unavailable) return label_unavailable;
  return label_yes;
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

std::string answer_event(std::string_view word, std::string_view reply, bool sent) {
  reply = trim_ascii(reply);
  const std::string_view label = answer_label(reply);
  const bool status_word = word_in(reply, word_answer_status);
  std::string s = std::string(request_kind(word)) + ": " + std::string(label);
  if (is_single_word(reply) && (status_word || word == words::print)) s += " (" + std::string(reply) + ")";
  if (!status_word) s += " · " + std::to_string(reply.size()) + (sent ? " byte inviati" : " byte ricevuti");
  return s;
}

std::string request_sent_event(std::string_view word) {
  return "Richiesta inviata · " + std::string(request_kind(word));
}

std::string request_received_event(std::string_view word) {
  return "Richiesta ricevuta · " + std::string(request_kind(word));
}

std::string answer_sent_event(std::string_view word, std::string_view reply) {
  return "Risposta inviata · " + answer_event(word, reply, true);
}

std::string answer_received_event(std::string_view word, std::string_view reply) {
  return "Risposta ricevuta · " + answer_event(word, reply, false);
}

std::string busy_answer_event(std::string_view word, std::string_view sent_word) {
  std::string s = "Risposta inviata · " + std::string(request_kind(word)) + ": occupato";
  if (!sent_word.empty()) s += " (" + std::string(sent_word) + ")";
  return s;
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

std::string session_opened_event(bool relay, const SocketAddrV4& seen) {
  return std::string("Sessione aperta · ") + (relay ? "via relay · relay " : "diretta · altro computer ") +
         seen.to_string();
}

std::string session_ended_event(std::string_view text) {
  return "Fine della sessione · " + std::string(text);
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
    std::string_view label = withdrawn ? label_withdrawn : label_no;
    if (reason == screen_reason_timed_out) label = label_expired;
    if (reason.starts_with("Desktop non disponibile")) label = label_unavailable;
    return std::string(s.sharing ? "Risposta inviata · " : "Risposta ricevuta · ") + std::string(kind) +
           ": " + std::string(label) + " · " + reason;
  }
  const ScreenCounts c = screen_counts(s);
  return "Desktop chiuso · " + reason + " · " + std::to_string(c.frames) +
         (s.sharing ? " immagini inviate · " : " immagini ricevute · ") + std::to_string(c.inputs) +
         (s.sharing ? " input ricevuti" : " input eseguiti") + reduced_quality_note(s);
}

}  // namespace kv
