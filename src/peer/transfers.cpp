#include "peer/transfers.h"

#include <algorithm>

#include "base/journal.h"
#include "base/random.h"
#include "base/utf8.h"
#include "channel/session_wire.h"
#include "requests/requests.h"
#include "transfer/file_name.h"
#include "transfer/offer.h"
#include "transfer/transfer_wire.h"
#include "words/words.h"

namespace kv {

namespace {

namespace tw = transfer::wire;
using transfer::Ending;

constexpr std::uint64_t got_every_bytes = 4 * tw::chunk_max;

std::string request_line(std::string_view rest) {
  return std::string(session_wire::request) + std::string(rest);
}
std::string answer_line(std::string_view word) {
  return std::string(session_wire::answer) + std::string(word);
}
std::string transfer_line(std::string_view rest) { return std::string(tw::transfer) + std::string(rest); }

// The status word of an ending, as TRANSFER_STATUS answers it.
std::string ending_word(Ending e) {
  const auto failed = [](std::string_view reason) {
    return std::string(tw::failed) + " " + std::string(reason);
  };
  switch (e) {
    case Ending::none:
      return std::string(words::pending);
    case Ending::saved:
      return std::string(tw::saved);
    case Ending::denied:
      return std::string(tw::denied);
    case Ending::busy:
      return std::string(tw::busy);
    case Ending::unavailable:
      return std::string(tw::unavailable);
    case Ending::cancelled_here:
    case Ending::cancelled_there:
      return std::string(tw::cancelled);
    case Ending::wrong_size:
      return failed(tw::reason_size);
    case Ending::wrong_fingerprint:
      return failed(tw::reason_fingerprint);
    case Ending::disk_error:
      return failed(tw::reason_disk);
    case Ending::stalled:
      return failed(tw::reason_stalled);
    case Ending::session_ended:
      return failed(tw::reason_session_ended);
  }
  return std::string(words::pending);
}

Ending ending_of_answer(std::string_view answer) {
  if (answer == tw::denied || answer == tw::cancelled) return Ending::denied;
  if (answer == tw::busy) return Ending::busy;
  return Ending::unavailable;
}

// What the journal says of a file or a text: never a text's content.
std::string what_of(bool file, std::string_view name, std::uint64_t size, std::string_view fingerprint) {
  std::string s = file ? "file " + escape_peer_text(name) : std::string("testo");
  return s + " · " + std::to_string(size) + " byte · impronta " + std::string(fingerprint);
}

// The file's own name goes on the wire as it is, so that the receiver's question shows it (escaped);
// the receiver makes its own safe name. One too long for the line is sent made safe.
std::string offered_name(const std::string& name) {
  if (name.empty() || name.size() > tw::offered_name_max || !is_valid_utf8(name))
    return transfer::safe_file_name(name);
  return name;
}

bool busy(SessionStatus::Guard& g, bool transfer_open) {
  // A desktop in control could answer the question with injected input; a view-only one cannot.
  const bool control = g->screen && g->screen->control && !g->screen->closed();
  return transfer_open || g->pending_request || g->request_in_progress || control;
}

}  // namespace

std::optional<std::string> Transfers::command(SessionStatus::Guard& g, std::string_view text) {
  if (text == words::transfer_status) return status_text();
  if (text == words::cancel_transfer) {
    std::scoped_lock l(mu_);
    if (cur_) {
      std::optional<std::string> line;
      if (cur_->sender) line = cur_->sender->cancel();
      if (cur_->receiver) line = cur_->receiver->cancel();
      if (line) queue_line(transfer_line(*line));
      answer_once(g, cur_->id, tw::denied);  // cancelled before its own Yes
      if (cur_->sender || cur_->receiver) finish_locked(&g, Ending::cancelled_here, "");
    }
    return std::string(words::closed);
  }
  const bool file = text.starts_with(words::send_file);
  const bool send_text = text.starts_with(words::send_text);
  if (!file && !send_text && text != words::ask_file) return std::nullopt;
  if (!g->connected) return std::string(words::offline);
  std::scoped_lock l(mu_);
  if (busy(g, cur_.has_value())) return std::string(words::busy);
  const u128 session = g->current_id;
  if (file) {
    std::string path(trim_ascii(text.substr(words::send_file.size())));
    if (path.empty()) return std::string(words::invalid);
    cur_.emplace();
    cur_->session = session;
    cur_->name = path;
    spawn_([this, session, path] { start_sending_file(session, path); });
    return std::string(words::pending);
  }
  if (send_text) {
    const std::string_view body = text.substr(words::send_text.size());
    if (body.empty() || body.size() > tw::text_size_max) return std::string(words::invalid);
    const transfer::Offer offer = transfer::text_offer(random_u128() | 1, body);
    g->last_result.reset();
    g->pending_request = TimedText{std::string(tw::text), g.now()};
    queue_line(request_line(transfer::format_offer(offer)));
    for (auto& piece : transfer::text_pieces(offer, body))
      queue_.push_back({transfer_line(piece.line), std::move(piece.bytes)});
    cur_.emplace();
    cur_->session = session;
    cur_->id = offer.id;
    cur_->size = offer.size;
    g.journal("Offerta inviata · " + what_of(false, "", offer.size, offer.fingerprint));
    return std::string(words::pending);
  }
  g->last_result.reset();
  g->pending_request = TimedText{std::string(tw::ask_file), g.now()};
  queue_line(request_line(tw::ask_file));
  cur_.emplace();
  cur_->session = session;
  cur_->asking_file = true;
  g.journal("Richiesta inviata · un file");
  return std::string(words::pending);
}

// On a thread of its own: a file read through once for its fingerprint, then offered.
void Transfers::start_sending_file(u128 session, std::string path) {
  auto opened = desk_.load()->open_file_to_send(path);
  Result<transfer::FileDigest> digest = fail(ErrorKind::not_found);
  if (opened) digest = transfer::digest_file(*opened->file);
  auto again = opened && digest ? desk_.load()->open_file_to_send(path)
                                : Result<transfer::FileToSend>(fail(ErrorKind::not_found));
  auto g = status_.lock();
  std::scoped_lock l(mu_);
  const bool current = g.is_current_connected(session) && cur_ && cur_->session == session && !cur_->sender;
  if (!current) return;
  if (!opened || !digest || !again || digest->size > tw::file_size_max) {
    g.journal("Offerta non inviata · " + escape_peer_text(path) + ": file non leggibile o oltre 4 GiB");
    cur_.reset();
    last_ = std::string(words::invalid);
    return;
  }
  const transfer::Offer offer{transfer::Offer::Kind::file, random_u128() | 1, digest->size,
                              digest->fingerprint, offered_name(opened->name)};
  g->last_result.reset();
  g->pending_request = TimedText{std::string(tw::file), g.now()};
  queue_line(request_line(transfer::format_offer(offer)));
  cur_->id = offer.id;
  cur_->name = offer.name;
  cur_->size = offer.size;
  cur_->sender.emplace(offer, std::move(again->file), clock_.now());
  g.journal("Offerta inviata · " + what_of(true, offer.name, offer.size, offer.fingerprint));
}

bool Transfers::on_request(SessionStatus::Guard& g, u128 session, std::string_view request,
                           std::string_view peer) {
  std::scoped_lock l(mu_);
  if (request == tw::ask_file) {
    g.journal("Richiesta ricevuta · un file");
    if (busy(g, cur_.has_value())) {
      queue_line(answer_line(tw::busy));
      g.journal("Risposta inviata · un file: occupato");
      return true;
    }
    g->request_in_progress = true;
    cur_.emplace();
    cur_->session = session;
    cur_->asking_file = true;
    spawn_([this, session] { answer_ask_file(session); });
    return true;
  }
  awaiting_offer_ = false;
  auto offer = transfer::parse_offer(request);
  if (!offer) {
    g.journal("Offerta non valida " + escape_peer_text(request));
    return false;
  }
  const bool file = offer->kind == transfer::Offer::Kind::file;
  g.journal("Offerta ricevuta · " + what_of(file, offer->name, offer->size, offer->fingerprint));
  if (busy(g, cur_.has_value())) {
    // A text's chunks that follow are dropped as those of no transfer.
    queue_line(answer_line(tw::busy));
    g.journal("Risposta inviata · " + std::string(file ? "file" : "testo") + ": occupato");
    return true;
  }
  g->request_in_progress = true;
  cur_.emplace();
  cur_->session = session;
  cur_->id = offer->id;
  cur_->receiving = true;
  cur_->name = offer->name;
  cur_->size = offer->size;
  cur_->receiver.emplace(*offer, clock_.now());
  cur_->from = peer.empty() ? "Il computer abbinato" : "Il computer abbinato (" + std::string(peer) + ")";
  unanswered_ = offer->id;
  // A text is asked about once it is all here (on_line).
  if (file) {
    const u128 id = offer->id;
    spawn_([this, session, id] { answer_offer(session, id); });
  }
  return true;
}

// On an answer thread: the question about a file or a complete text, then the answer.
void Transfers::answer_offer(u128 session, u128 id) {
  std::string question, text;
  bool file = true;
  {
    std::scoped_lock l(mu_);
    if (!cur_ || cur_->id != id || !cur_->receiver) return;
    const transfer::Offer& o = cur_->receiver->offer();
    file = o.kind == transfer::Offer::Kind::file;
    text = file ? std::string() : cur_->receiver->text();
    question = file ? file_offer_question(cur_->from, o) : text_offer_question(cur_->from, o, text);
  }
  bool yes = person_.load()->ask_transfer(question, tw::question_timeout_s) == Consent::given;
  // A question still open when the session ended is answered No.
  if (yes && !file)
    yes = status_.is_current_connected(session) && desk_.load()->put_text_on_clipboard(text).has_value();
  auto g = status_.lock();
  std::scoped_lock l(mu_);
  if (!g.is_current_connected(session) || unanswered_ != id) return;  // ended, or answered No meanwhile
  std::string_view answer = tw::denied;
  if (cur_ && cur_->id == id && cur_->receiver && cur_->receiver->ending() == Ending::none) {
    if (!yes) {
      cur_->receiver->refused();
    } else if (!file) {
      cur_->receiver->text_taken();
      answer = tw::accepted;
    } else if (cur_->receiver->start(desk_.load()->download_folder(), clock_.now())) {
      answer = tw::accepted;
    } else {
      answer = tw::unavailable;
    }
  }
  answer_once(g, id, answer);
  if (cur_ && cur_->id == id && cur_->receiver && cur_->receiver->ending() != Ending::none)
    finish_locked(&g, cur_->receiver->ending(), "");
}

bool Transfers::answer_once(SessionStatus::Guard& g, u128 id, std::string_view answer) {
  if (unanswered_ != id) return false;
  unanswered_.reset();
  g->request_in_progress = false;
  const bool file = !cur_ || !cur_->receiver || cur_->receiver->offer().kind == transfer::Offer::Kind::file;
  queue_line(answer_line(answer));
  g.journal("Risposta inviata · " + std::string(file ? "file: " : "testo: ") +
            (answer == tw::accepted      ? "sì"
             : answer == tw::unavailable ? "non disponibile"
                                         : "no"));
  return true;
}

// On an answer thread: the person picks the file the other computer asked for, or cancels.
void Transfers::answer_ask_file(u128 session) {
  const PickedFile picked = person_.load()->pick_file(file_ask_dialog_title, 0);
  const std::optional<std::string> path =
      picked.answer == Consent::given ? std::optional<std::string>(picked.path) : std::nullopt;
  std::optional<transfer::FileToSend> opened, again;
  std::optional<transfer::FileDigest> digest;
  if (path) {
    if (auto f = desk_.load()->open_file_to_send(*path)) {
      if (auto d = transfer::digest_file(*f->file)) {
        digest = *d;
        if (auto a = desk_.load()->open_file_to_send(*path)) again = std::move(*a);
      }
      opened = std::move(*f);
    }
  }
  auto g = status_.lock();
  std::scoped_lock l(mu_);
  if (!g.is_current_connected(session)) return;
  g->request_in_progress = false;
  cur_.reset();
  if (!path || !again) {
    queue_line(answer_line(tw::cancelled));
    g.journal("Risposta inviata · un file: annullata");
    return;
  }
  queue_line(answer_line(tw::offered));
  g.journal("Risposta inviata · un file: scelto");
  // This side's own offer, asked about on the other computer like any other.
  const transfer::Offer offer{transfer::Offer::Kind::file, random_u128() | 1, digest->size,
                              digest->fingerprint, offered_name(opened->name)};
  g->pending_request = TimedText{std::string(tw::file), g.now()};
  queue_line(request_line(transfer::format_offer(offer)));
  cur_.emplace();
  cur_->session = session;
  cur_->id = offer.id;
  cur_->name = offer.name;
  cur_->size = offer.size;
  cur_->sender.emplace(offer, std::move(again->file), clock_.now());
  g.journal("Offerta inviata · " + what_of(true, offer.name, offer.size, offer.fingerprint));
}

bool Transfers::on_answer(SessionStatus::Guard& g, std::string_view word, std::string_view answer) {
  std::scoped_lock l(mu_);
  const RequestKind* request = find_request_kind(word);
  if (!request || std::ranges::find(request->answer_words, answer) == request->answer_words.end())
    return false;
  const bool ask = word == tw::ask_file;
  g->last_result = TimedText{std::string(answer), g.now()};
  const std::string_view said = answer == tw::accepted      ? "sì"
                                : answer == tw::offered     ? "scelto"
                                : answer == tw::cancelled   ? "annullata"
                                : answer == tw::busy        ? "occupato"
                                : answer == tw::unavailable ? "non disponibile"
                                                            : "no";
  g.journal("Risposta ricevuta · " + std::string(request->journal_kind) + ": " + std::string(said));
  if (!cur_) return true;  // cancelled here meanwhile
  if (ask) {
    if (answer == tw::offered) {
      cur_.reset();  // their offer follows
      awaiting_offer_ = true;
    } else
      finish_locked(&g, ending_of_answer(answer), "");
    return true;
  }
  if (answer == tw::accepted) {
    if (word == tw::text)
      finish_locked(&g, Ending::saved, "");
    else if (cur_->sender)
      cur_->accepted = true;
    return true;
  }
  if (cur_->sender) cur_->sender->cancel();
  finish_locked(&g, ending_of_answer(answer), "");
  return true;
}

Status Transfers::on_line(u128 session, std::string_view rest, MessageLink& link) {
  const auto line = transfer::parse_transfer_line(rest);
  if (!line) return fail(ErrorKind::invalid_data);
  std::vector<std::uint8_t> bytes;
  if (line->kind == transfer::TransferLine::Kind::chunk) {
    auto b = link.receive_bytes();
    if (!b) return fail(b.error());
    if (b->size() != line->chunk_size) return fail(ErrorKind::invalid_data);
    bytes = std::move(*b);
  }
  bool ask_text = false, ended = false;
  {
    std::scoped_lock l(mu_);
    if (!cur_ || cur_->session != session || cur_->id != line->id) return {};  // an ended or refused one
    const Instant now = clock_.now();
    if (cur_->receiver) {
      auto& r = *cur_->receiver;
      const bool was_complete = r.text_complete();
      const auto reply =
          line->kind == transfer::TransferLine::Kind::chunk ? r.on_chunk(bytes, now) : r.on_line(*line, now);
      if (reply.protocol_error) return fail(ErrorKind::invalid_data);
      // Whole chunks come only without a desktop beside them, when the sender's window is hundreds
      // of kilobytes: one GOT for every few (and the last) keeps it moving with a quarter of the
      // lines. Beside a desktop each small chunk is confirmed, for its delay.
      const bool skip_got = reply.line && reply.got && bytes.size() == tw::chunk_max &&
                            r.received() < r.offer().size &&
                            r.received() / got_every_bytes == (r.received() - bytes.size()) / got_every_bytes;
      if (reply.line && !skip_got) queue_line(transfer_line(*reply.line));
      ask_text = !was_complete && r.text_complete();
      ended = r.ending() != Ending::none;
    } else if (cur_->sender) {
      if (!cur_->sender->on_line(*line, now, desktop_)) return fail(ErrorKind::invalid_data);
      ended = cur_->sender->ending() != Ending::none;
    }
  }
  if (ask_text) {
    const u128 id = line->id;
    spawn_([this, session, id] { answer_offer(session, id); });
  }
  if (ended) {
    auto g = status_.lock();
    std::scoped_lock l(mu_);
    if (cur_ && cur_->id == line->id) {
      const Ending e = cur_->receiver ? cur_->receiver->ending() : cur_->sender->ending();
      // Ended before its Yes (cancelled, a text that failed its checks): the owed answer is No, and
      // a question still open is answered for nothing.
      answer_once(g, line->id, tw::denied);
      finish_locked(&g, e, "");
    }
  }
  return {};
}

Status Transfers::pump(u128 session, MessageLink& link, bool screen_open) {
  std::deque<Piece> out;
  bool ended = false;
  {
    std::scoped_lock l(mu_);
    const Instant now = clock_.now();
    desktop_ = screen_open;
    if (cur_ && cur_->session == session) {
      if (cur_->receiver) {
        if (auto line = cur_->receiver->check_stall(now)) queue_line(transfer_line(*line));
        ended = cur_->receiver->ending() != Ending::none;
      } else if (cur_->sender && cur_->accepted) {
        // Fewer chunks a pass beside a remote desktop, so that its frames and input go between;
        // the window (transfer/pacing.h) bounds what is on its way.
        const int budget = screen_open ? 2 : 16;
        for (int i = 0; i < budget; ++i) {
          auto piece = cur_->sender->next(now, screen_open);
          if (!piece) break;
          queue_.push_back({transfer_line(piece->line), std::move(piece->bytes)});
        }
        cur_->sender->check_stall(now);
        ended = cur_->sender->ending() != Ending::none;
      }
    }
    out.swap(queue_);
  }
  for (const auto& p : out) {
    if (p.line.size() > text_max) return fail(ErrorKind::invalid_data);
    if (auto r = link.send_text(p.line); !r) return r;
    if (!p.bytes.empty())
      if (auto r = link.send_bytes(p.bytes); !r) return r;
  }
  if (ended) {
    auto g = status_.lock();
    std::scoped_lock l(mu_);
    if (cur_ && cur_->session == session) {
      const Ending e = cur_->receiver ? cur_->receiver->ending() : cur_->sender->ending();
      if (e != Ending::none) {
        answer_once(g, cur_->id, tw::denied);  // a text that stalled before its question
        finish_locked(&g, e, "");
      }
    }
  }
  return {};
}

bool Transfers::sending(u128 session) {
  std::scoped_lock l(mu_);
  return !queue_.empty() ||
         (cur_ && cur_->session == session && cur_->sender && cur_->accepted && cur_->sender->due(desktop_));
}

void Transfers::session_ended(u128 session) {
  std::scoped_lock l(mu_);
  queue_.clear();
  unanswered_.reset();
  awaiting_offer_ = false;
  if (!cur_ || cur_->session != session) return;
  if (cur_->receiver) cur_->receiver->session_ended();
  if (cur_->sender) cur_->sender->session_ended();
  // An offer that got no answer before the session ended: a program that knows no transfers ends
  // the session on one, so the text says so.
  const bool unanswered = !cur_->receiving && !cur_->accepted && cur_->id != 0;
  finish_locked(
      nullptr, Ending::session_ended,
      unanswered ? "sessione terminata prima della risposta: l’altro computer forse non riceve file e testi"
                 : "");
  if (unanswered) last_ = std::string(tw::failed) + " " + std::string(tw::reason_not_answered);
}

void Transfers::finish_locked(SessionStatus::Guard* g, Ending e, std::string_view how) {
  if (!cur_) return;
  std::string what = cur_->receiving ? "Ricezione finita · " : "Invio finito · ";
  const bool file = cur_->receiver ? cur_->receiver->offer().kind == transfer::Offer::Kind::file
                                   : cur_->sender.has_value() || !cur_->name.empty();
  what += file ? "file " + escape_peer_text(cur_->name) : std::string("testo");
  what += ": " + std::string(how.empty() ? transfer::ending_text(e) : how);
  last_ = ending_word(e);
  if (e == Ending::saved && cur_->receiver && file) {
    what += " · salvato in " + escape_peer_text(cur_->receiver->saved_path(), 400);
    last_ += " " + cur_->receiver->saved_path();
  }
  if (g)
    g->journal(what);
  else
    status_.journal().record(what);
  cur_.reset();
}

std::string Transfers::status_text() {
  std::scoped_lock l(mu_);
  // Until the offer of a file asked for arrives, the ending of the one before is not the news.
  if (!cur_ && awaiting_offer_) return std::string(words::pending);
  if (!cur_) return last_.empty() ? std::string(words::idle) : last_;
  if (cur_->receiver && cur_->receiver->received() > 0)
    return std::string(tw::receiving) + " " + std::to_string(cur_->receiver->received()) + " " +
           std::to_string(cur_->size);
  if (cur_->sender && cur_->accepted)
    return std::string(tw::sending) + " " + std::to_string(cur_->sender->sent()) + " " +
           std::to_string(cur_->size);
  return std::string(words::pending);
}

}  // namespace kv
