// The two ends of one file or text that changes hands, as state machines that the session loop
// drives with the lines and chunks of transfer_wire.h. Neither touches the channel: each says
// what to send, and the receiving one writes what arrives through the file seam. Memory stays
// bounded whatever the size: one chunk at a time.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "crypto/sha256.h"
#include "transfer/file_seam.h"
#include "transfer/offer.h"
#include "transfer/pacing.h"
#include "transfer/transfer_wire.h"

namespace kv::transfer {

// How a transfer ended, on either side.
enum class Ending {
  none,         // still under way
  saved,        // every byte arrived, the SHA-256 matched, the file is in place (or the text taken)
  denied,       // the receiver said No, or did not answer
  busy,         // the receiver was busy
  unavailable,  // the receiver had nowhere to save it
  cancelled_here,
  cancelled_there,
  wrong_size,  // more or fewer bytes than offered
  wrong_fingerprint,
  disk_error,  // reading or writing a file failed
  stalled,     // nothing moved for 30 s
  session_ended,
};

// The Italian words for an ending, for the progress window and the journal.
std::string_view ending_text(Ending e);

// A file's SHA-256 and size read through once, for its offer. Reads of chunk_max bytes.
struct FileDigest {
  std::uint64_t size = 0;
  std::string fingerprint;
};
Result<FileDigest> digest_file(OutgoingFile& file, std::uint64_t size_max = wire::file_size_max);

// What one side has to send next.
struct Outgoing {
  std::string line;                 // the text after "T "
  std::vector<std::uint8_t> bytes;  // a chunk's bytes, sent as one binary message after the line
};

// The sending end of a file, after the receiver's ACCEPTED.
class FileSender {
 public:
  FileSender(Offer offer, std::unique_ptr<OutgoingFile> file, Instant now);

  // The next chunk (small ones beside a remote desktop), or END after the last, or CANCEL when the
  // file cannot be read or is not what was offered any more; nothing once everything is sent or
  // the transfer has ended, and nothing while the window is full.
  std::optional<Outgoing> next(Instant now, bool desktop = false);
  // Whether next() has something now.
  bool due(bool desktop) const;
  // A line of the receiver for this transfer (GOT, SAVED, FAILED, CANCEL); false for one that has
  // no place here (a chunk, END, a GOT of bytes never sent), which is the other side's fault.
  bool on_line(const TransferLine& line, Instant now = {}, bool desktop = false);
  // Cancels from this side: the line to send, when the transfer was still under way.
  std::optional<std::string> cancel();
  // The receiver has not confirmed within 30 s of the last byte sent or confirmed: ends it.
  bool check_stall(Instant now);
  void session_ended();

  const Offer& offer() const { return offer_; }
  std::uint64_t sent() const { return sent_; }
  Ending ending() const { return ending_; }
  bool done_sending() const { return end_sent_ || ending_ != Ending::none; }
  const Pacer& pacer() const { return pacer_; }

 private:
  void finish(Ending e);
  Offer offer_;
  std::unique_ptr<OutgoingFile> file_;
  crypto::Sha256 hash_;
  Pacer pacer_;
  std::uint64_t sent_ = 0;
  bool end_sent_ = false;
  Instant last_progress_;
  Ending ending_ = Ending::none;
};

// The sending end of a text: its chunks and END go right after the offer.
std::vector<Outgoing> text_pieces(const Offer& offer, std::string_view text);
// A text's offer (its identity given) with the size and fingerprint of its bytes.
Offer text_offer(u128 id, std::string_view text);

// The receiving end of a file or a text. A file is written to a temporary file only once its
// person has said Yes (start), and given its name only when every byte arrived and the SHA-256
// matches; a text is gathered in memory (at most 64 KiB) before the question, since the question
// shows it. On every other ending nothing of it is left.
class Receiver {
 public:
  Receiver(Offer offer, Instant now);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // The person said Yes to a file: its temporary file. False when the folder cannot take it (the
  // answer is then UNAVAILABLE and the transfer has ended).
  bool start(DownloadFolder& folder, Instant now);

  // What the receiver answers a line with, if anything (SAVED, FAILED …). `protocol_error` is set
  // for a line that has no place here (SAVED or FAILED from the sender, a chunk or END of a file
  // before its Yes), which ends the session.
  struct Reply {
    std::optional<std::string> line;
    bool protocol_error = false;
    bool got = false;  // the line is a GOT, which the caller may leave out for a later one
  };
  // END or CANCEL of the sender for this transfer (a chunk goes to on_chunk).
  Reply on_line(const TransferLine& line, Instant now);
  // A chunk line's bytes (the caller has read exactly the announced count). After the transfer
  // has ended they are dropped.
  Reply on_chunk(std::span<const std::uint8_t> bytes, Instant now);

  // A text once END arrived with every byte, the SHA-256 matching and valid UTF-8: ready to be
  // asked about.
  bool text_complete() const { return text_complete_; }
  const std::string& text() const { return text_; }
  // The person said Yes to the text and it went to the clipboard.
  void text_taken();

  std::optional<std::string> cancel();
  // Nothing has arrived for 30 s: the transfer ends with FAILED STALLED.
  std::optional<std::string> check_stall(Instant now);
  void session_ended();
  // The person said No or did not answer; the offer is dropped.
  void refused();

  const Offer& offer() const { return offer_; }
  std::uint64_t received() const { return received_; }
  Ending ending() const { return ending_; }
  // Once saved: the name it got and where it is.
  const std::string& saved_name() const { return saved_name_; }
  const std::string& saved_path() const { return saved_path_; }

 private:
  std::string failed(Ending e, std::string_view reason);
  void finish(Ending e);
  Reply complete();
  bool started_ = false;  // a file: the Yes was given and its temporary file made

  Offer offer_;
  std::unique_ptr<IncomingFile> file_;
  crypto::Sha256 hash_;
  std::string text_;
  std::uint64_t received_ = 0;
  bool text_complete_ = false;
  Instant last_progress_;
  Ending ending_ = Ending::none;
  std::string saved_name_, saved_path_;
};

// Names tried before the receiver gives up with a disk error: "x.txt", "x (2).txt", … .
inline constexpr unsigned numbered_names_max = 1000;

}  // namespace kv::transfer
