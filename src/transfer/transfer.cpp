/*
 * Runs both ends of one file or text transfer as state machines. The sending caller asks due() and
 * next() for what goes out and passes the receiver's lines to on_line(), where a GOT reopens the
 * pacer's window. On the receiving side a file needs start() before its first chunk, then
 * on_chunk() stores and hashes the bytes until END leads to complete(). Each end keeps one Ending,
 * set through finish(), and later calls leave it as it is.
 */
#include "transfer/transfer.h"

#include <algorithm>

#include "base/utf8.h"
#include "transfer/file_name.h"

namespace kv::transfer {

namespace {

std::string line_for(u128 id, TransferLine::Kind kind, std::string_view reason = {}) {
  TransferLine line;
  line.id = id;
  line.kind = kind;
  line.reason = std::string(reason);
  return format_transfer_line(line);
}

// Closes the running hash, so this has to be its last use: the sender calls it with no bytes left,
// the receiver at END, and neither feeds it afterwards.
std::string finish_fingerprint(crypto::Sha256& hash) {
  std::uint8_t digest[crypto::sha256_hash_size];
  hash.finish(digest);
  return transfer::fingerprint_of(std::span<const std::uint8_t, crypto::sha256_hash_size>(digest));
}

}  // namespace

std::string_view ending_text(Ending e) {
  switch (e) {
    case Ending::none:
      return "in corso";
    case Ending::saved:
      return "completato";
    case Ending::denied:
      return "rifiutato";
    case Ending::busy:
      return "occupato";
    case Ending::unavailable:
      return "non disponibile";
    case Ending::cancelled_here:
      return "annullato da questo computer";
    case Ending::cancelled_there:
      return "annullato dall’altro computer";
    case Ending::wrong_size:
      return "dimensione diversa da quella offerta";
    case Ending::wrong_fingerprint:
      return "impronta diversa da quella offerta";
    case Ending::disk_error:
      return "errore nel leggere o scrivere il file";
    case Ending::stalled:
      return "fermo da 30 secondi";
    case Ending::session_ended:
      return "sessione terminata";
  }
  return "";
}

// Counts the size from the bytes read until a read returns zero. A file that passes size_max is
// given up at that chunk, with the rest unread.
Result<FileDigest> digest_file(OutgoingFile& file, std::uint64_t size_max) {
  crypto::Sha256 hash;
  std::vector<std::uint8_t> buf(wire::chunk_max);
  FileDigest d;
  for (;;) {
    auto n = file.read(buf);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    d.size += *n;
    if (d.size > size_max) return fail(ErrorKind::invalid_data);
    hash.update(std::span<const std::uint8_t>(buf.data(), *n));
  }
  d.fingerprint = finish_fingerprint(hash);
  return d;
}

FileSender::FileSender(Offer offer, std::unique_ptr<OutgoingFile> file, Instant now)
    : offer_(std::move(offer)), file_(std::move(file)), last_progress_(now) {}

// The first ending wins, so a CANCEL that crosses our own changes nothing. file_ is gone
// afterwards, which is why next() asks due() before it reads.
void FileSender::finish(Ending e) {
  if (ending_ != Ending::none) return;
  ending_ = e;
  file_.reset();
}

// END carries no file bytes, so once all are sent it is due even with a full window; an empty file
// goes straight to it.
bool FileSender::due(bool desktop) const {
  if (ending_ != Ending::none || end_sent_) return false;
  return sent_ == offer_.size || pacer_.may_send(desktop);
}

std::optional<Outgoing> FileSender::next(Instant now, bool desktop) {
  if (!due(desktop)) return std::nullopt;
  const std::uint64_t left = offer_.size - sent_;
  if (left == 0) {
    // The file must still be what was offered: the receiver would refuse it anyway, and this side
    // can say why.
    if (finish_fingerprint(hash_) != offer_.fingerprint) {
      finish(Ending::wrong_fingerprint);
      return Outgoing{line_for(offer_.id, TransferLine::Kind::cancel), {}};
    }
    // ending_ stays none after END: the outcome is known when SAVED or FAILED comes back, and
    // check_stall() watches the wait until then.
    end_sent_ = true;
    file_.reset();
    last_progress_ = now;
    return Outgoing{line_for(offer_.id, TransferLine::Kind::end), {}};
  }
  Outgoing out;
  out.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, Pacer::chunk_size(desktop))));
  std::size_t got = 0;
  // A read may return less than asked for, but the line announces one exact count, so the chunk is
  // filled first. On failure the partial chunk is dropped and CANCEL goes out in its place.
  while (got < out.bytes.size()) {
    auto n = file_->read(std::span<std::uint8_t>(out.bytes).subspan(got));
    if (!n || *n == 0) {
      finish(n ? Ending::wrong_size : Ending::disk_error);  // shorter than offered, or unreadable
      return Outgoing{line_for(offer_.id, TransferLine::Kind::cancel), {}};
    }
    got += *n;
  }
  hash_.update(out.bytes);
  sent_ += got;
  // sent_ has to be advanced by now: the pacer records a chunk by its end offset in the file and
  // matches the GOT totals against it.
  pacer_.sent(sent_, now, desktop);
  last_progress_ = now;
  TransferLine line;
  line.id = offer_.id;
  line.kind = TransferLine::Kind::chunk;
  line.chunk_size = got;
  out.line = format_transfer_line(line);
  return out;
}

bool FileSender::on_line(const TransferLine& line, Instant now, bool desktop) {
  using K = TransferLine::Kind;
  if (line.kind == K::chunk || line.kind == K::end) return false;
  if (ending_ != Ending::none) return true;  // crossed our own ending on the way
  if (line.kind == K::got) {
    if (!pacer_.confirmed(line.got, now, desktop, line.got_at_us)) return false;
    last_progress_ = now;
    return true;
  }
  if (line.kind == K::cancel) {
    finish(Ending::cancelled_there);
    return true;
  }
  if (line.kind == K::saved) {
    if (!end_sent_) return false;  // nothing can be saved before every byte was sent
    finish(Ending::saved);
    return true;
  }
  // FAILED is the one kind left here. A reason other than these three, reason_disk included,
  // becomes disk_error.
  if (line.reason == wire::reason_size)
    finish(Ending::wrong_size);
  else if (line.reason == wire::reason_fingerprint)
    finish(Ending::wrong_fingerprint);
  else if (line.reason == wire::reason_stalled)
    finish(Ending::stalled);
  else
    finish(Ending::disk_error);
  return true;
}

std::optional<std::string> FileSender::cancel() {
  if (ending_ != Ending::none) return std::nullopt;
  finish(Ending::cancelled_here);
  return line_for(offer_.id, TransferLine::Kind::cancel);
}

bool FileSender::check_stall(Instant now) {
  // Silence counts only while the receiver owes something: a GOT for bytes on their way, or the
  // verdict after END. With all sent bytes confirmed and END not yet sent, there is no stall.
  const bool waiting = end_sent_ || pacer_.in_flight() > 0;
  if (ending_ != Ending::none || !waiting || whole_seconds(last_progress_, now) <= wire::stall_s)
    return false;
  finish(Ending::stalled);
  return true;
}

void FileSender::session_ended() { finish(Ending::session_ended); }

Offer text_offer(u128 id, std::string_view text) {
  std::uint8_t digest[crypto::sha256_hash_size];
  crypto::sha256(
      digest, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return Offer{Offer::Kind::text, id, text.size(),
               fingerprint_of(std::span<const std::uint8_t, crypto::sha256_hash_size>(digest)), ""};
}

// The whole text is laid out at once, outside the pacer, and the receiver answers its chunks with
// no GOT. An empty text would give END alone.
std::vector<Outgoing> text_pieces(const Offer& offer, std::string_view text) {
  std::vector<Outgoing> pieces;
  for (std::size_t off = 0; off < text.size(); off += wire::chunk_max) {
    const std::string_view part = text.substr(off, wire::chunk_max);
    TransferLine line;
    line.id = offer.id;
    line.kind = TransferLine::Kind::chunk;
    line.chunk_size = part.size();
    pieces.push_back({format_transfer_line(line), std::vector<std::uint8_t>(part.begin(), part.end())});
  }
  pieces.push_back({line_for(offer.id, TransferLine::Kind::end), {}});
  return pieces;
}

Receiver::Receiver(Offer offer, Instant now) : offer_(std::move(offer)), last_progress_(now) {}

Receiver::~Receiver() {
  // finish() empties file_ itself, so this acts on a transfer dropped while still under way.
  if (ending_ != Ending::saved && file_) file_->discard();
}

void Receiver::finish(Ending e) {
  if (ending_ != Ending::none) return;
  ending_ = e;
  if (e != Ending::saved) {
    if (file_) file_->discard();
    text_.clear();
    text_.shrink_to_fit();
    text_complete_ = false;
  }
  file_.reset();
}

// The line is returned even when an ending was already set, so callers check ending_ first.
std::string Receiver::failed(Ending e, std::string_view reason) {
  finish(e);
  return line_for(offer_.id, TransferLine::Kind::failed, reason);
}

bool Receiver::start(DownloadFolder& folder, Instant now) {
  if (ending_ != Ending::none || offer_.kind != Offer::Kind::file || started_) return false;
  auto file = folder.begin(offer_.size);
  if (!file) {
    finish(Ending::unavailable);
    return false;
  }
  file_ = std::move(*file);
  started_ = true;
  // The stall clock restarts at the Yes, so the time the person took to answer is not held against
  // the sender.
  last_progress_ = now;
  return true;
}

Receiver::Reply Receiver::on_chunk(std::span<const std::uint8_t> bytes, Instant now) {
  if (ending_ != Ending::none) return {};  // sent before our ending reached the sender
  if (offer_.kind == Offer::Kind::file && !started_) return {std::nullopt, true};
  if (text_complete_) return {std::nullopt, true};
  // received_ never passes offer_.size, so the subtraction cannot wrap. With 10 bytes offered and
  // 8 here, a chunk of 3 exceeds the 2 left and fails before any of it is stored.
  if (bytes.size() > offer_.size - received_) return {failed(Ending::wrong_size, wire::reason_size)};
  if (offer_.kind == Offer::Kind::file) {
    if (!file_->write(bytes)) return {failed(Ending::disk_error, wire::reason_disk)};
  } else {
    text_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  hash_.update(bytes);
  received_ += bytes.size();
  last_progress_ = now;
  if (offer_.kind == Offer::Kind::text) return {};
  // What has arrived, so that the sender keeps its window moving.
  TransferLine got;
  got.id = offer_.id;
  got.kind = TransferLine::Kind::got;
  // The running total, not this chunk's size: a later GOT covers the earlier ones, so the caller
  // can leave this one out.
  got.got = received_;
  // The sender's pacer uses these times only relative to each other, so the two computers' clocks
  // need not agree.
  got.got_at_us =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
  return {format_transfer_line(got), false, true};
}

Receiver::Reply Receiver::on_line(const TransferLine& line, Instant now) {
  using K = TransferLine::Kind;
  if (line.kind == K::saved || line.kind == K::failed || line.kind == K::chunk || line.kind == K::got)
    return {std::nullopt, true};
  if (ending_ != Ending::none) return {};
  if (line.kind == K::cancel) {
    finish(Ending::cancelled_there);
    return {};
  }
  // END.
  if ((offer_.kind == Offer::Kind::file && !started_) || text_complete_) return {std::nullopt, true};
  last_progress_ = now;
  return complete();
}

Receiver::Reply Receiver::complete() {
  if (received_ != offer_.size) return {failed(Ending::wrong_size, wire::reason_size)};
  if (finish_fingerprint(hash_) != offer_.fingerprint)
    return {failed(Ending::wrong_fingerprint, wire::reason_fingerprint)};
  if (offer_.kind == Offer::Kind::text) {
    // Bytes that match the offer but are not UTF-8 share the wrong_fingerprint ending; the reason
    // word in the line tells the two apart.
    if (!is_valid_utf8(text_)) return {failed(Ending::wrong_fingerprint, wire::reason_not_text)};
    // No SAVED goes out for a text, and ending_ stays none until text_taken(), refused() or
    // another ending settles it.
    text_complete_ = true;
    return {};
  }
  const std::string safe = safe_file_name(offer_.name);
  // A taken name moves on to the next number, while an error stops the search; running out of
  // names also ends as disk_error.
  for (unsigned n = 1; n <= numbered_names_max; ++n) {
    const std::string name = numbered_name(safe, n);
    auto placed = file_->place(name);
    if (!placed) break;
    if (*placed == Placed::placed) {
      saved_name_ = name;
      // Read before finish(), which releases file_.
      saved_path_ = file_->shown_path();
      finish(Ending::saved);
      return {line_for(offer_.id, TransferLine::Kind::saved)};
    }
  }
  return {failed(Ending::disk_error, wire::reason_disk)};
}

void Receiver::text_taken() {
  if (text_complete_) finish(Ending::saved);
}

void Receiver::refused() { finish(Ending::denied); }

std::optional<std::string> Receiver::cancel() {
  if (ending_ != Ending::none) return std::nullopt;
  finish(Ending::cancelled_here);
  return line_for(offer_.id, TransferLine::Kind::cancel);
}

std::optional<std::string> Receiver::check_stall(Instant now) {
  // A file can stall only after its Yes and a text only before its END is accepted, so waiting for
  // the person's answer does not count.
  const bool moving = offer_.kind == Offer::Kind::file ? started_ : !text_complete_;
  if (ending_ != Ending::none || !moving || whole_seconds(last_progress_, now) <= wire::stall_s)
    return std::nullopt;
  return failed(Ending::stalled, wire::reason_stalled);
}

void Receiver::session_ended() { finish(Ending::session_ended); }

}  // namespace kv::transfer
