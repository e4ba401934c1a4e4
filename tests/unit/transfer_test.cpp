// The two ends of a transfer against files in memory: every ending leaves either the whole file
// under a free name or nothing at all.
#include "transfer/transfer.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crypto/sha256.h"

namespace kv::transfer {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

std::string fingerprint(const Bytes& b) {
  std::uint8_t d[32];
  crypto::sha256(d, b);
  return fingerprint_of(d);
}

// A file to send; it can end early, fail at a byte, or change after it was offered.
class MemoryFile final : public OutgoingFile {
 public:
  explicit MemoryFile(Bytes b, std::optional<std::size_t> fail_at = {})
      : b_(std::move(b)), fail_at_(fail_at) {}
  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    if (fail_at_ && pos_ >= *fail_at_) return fail(ErrorKind::system, 5);
    std::size_t n = std::min(into.size(), b_.size() - pos_);
    if (fail_at_) n = std::min(n, *fail_at_ - pos_);
    std::copy_n(b_.begin() + static_cast<std::ptrdiff_t>(pos_), n, into.begin());
    pos_ += n;
    return n;
  }

 private:
  Bytes b_;
  std::optional<std::size_t> fail_at_;
  std::size_t pos_ = 0;
};

// The target folder: names already there (a file, a folder or a link alike), the temporary
// files alive, and what was placed with its mark.
struct Folder final : DownloadFolder {
  std::set<std::string> taken;
  std::map<std::string, Bytes> placed;
  std::set<int> temporaries;  // alive
  bool refuse = false;
  std::optional<std::size_t> write_fails_after;
  int next_temp = 0;

  struct File final : IncomingFile {
    Folder& f;
    int temp;
    Bytes data;
    std::string name;
    File(Folder& folder, int t) : f(folder), temp(t) {}
    Status write(std::span<const std::uint8_t> bytes) override {
      if (f.write_fails_after && data.size() + bytes.size() > *f.write_fails_after)
        return fail(ErrorKind::system, 112);
      data.insert(data.end(), bytes.begin(), bytes.end());
      return {};
    }
    Result<Placed> place(std::string_view n) override {
      if (f.taken.contains(std::string(n))) return Placed::name_taken;
      name = std::string(n);
      f.taken.insert(name);
      f.placed[name] = data;
      f.temporaries.erase(temp);
      return Placed::placed;
    }
    std::string shown_path() const override { return "Download\\Kestrovaline\\" + name; }
    void discard() override { f.temporaries.erase(temp); }
  };

  Result<std::unique_ptr<IncomingFile>> begin(std::uint64_t) override {
    if (refuse) return fail(ErrorKind::not_found);
    temporaries.insert(next_temp);
    return std::unique_ptr<IncomingFile>(std::make_unique<File>(*this, next_temp++));
  }
};

constexpr Instant t0{std::chrono::hours(1)};

TransferLine parsed(const std::string& line) {
  auto l = parse_transfer_line(line);
  EXPECT_TRUE(l) << line;
  return l.value_or(TransferLine{});
}

// Runs a whole transfer from a sender to a receiver that said Yes; lines of the receiver go back
// to the sender as they come.
struct Exchange {
  Folder folder;
  std::optional<FileSender> sender;
  std::optional<Receiver> receiver;
  std::optional<std::string> receiver_said;

  Exchange(const std::string& name, const Bytes& content, std::unique_ptr<OutgoingFile> file = nullptr) {
    const Offer offer{Offer::Kind::file, 77, content.size(), fingerprint(content), name};
    auto read = file ? std::move(file) : std::make_unique<MemoryFile>(content);
    sender.emplace(*parse_offer(format_offer(offer)), std::move(read), t0);
    receiver.emplace(*parse_offer(format_offer(offer)), t0);
  }
  void run() {
    ASSERT_TRUE(receiver->start(folder, t0));
    while (auto out = sender->next(t0)) {
      ASSERT_LE(out->bytes.size(), wire::chunk_max);
      const TransferLine line = parsed(out->line);
      if (line.kind == TransferLine::Kind::chunk) {
        EXPECT_EQ(line.chunk_size, out->bytes.size());
      }
      const auto reply = line.kind == TransferLine::Kind::chunk ? receiver->on_chunk(out->bytes, t0)
                                                                : receiver->on_line(line, t0);
      ASSERT_FALSE(reply.protocol_error) << out->line;
      if (reply.line) {
        if (parsed(*reply.line).kind != TransferLine::Kind::got) receiver_said = reply.line;
        ASSERT_TRUE(sender->on_line(parsed(*reply.line), t0));
      }
    }
  }
};

TEST(Transfer, FilesOfEverySizeArriveWholeUnderTheirSafeName) {
  for (std::size_t size : {0u, 1u, 31999u, 32000u, 32001u, 100000u}) {
    Exchange x("report\u202Efdp.exe", pattern(size));
    x.run();
    EXPECT_EQ(x.receiver->ending(), Ending::saved) << size;
    EXPECT_EQ(x.sender->ending(), Ending::saved) << size;
    EXPECT_EQ(x.receiver_said, "77 SAVED");
    EXPECT_EQ(x.sender->sent(), size);
    EXPECT_EQ(x.receiver->saved_name(), "reportfdp.exe");
    EXPECT_EQ(x.receiver->saved_path(), "Download\\Kestrovaline\\reportfdp.exe");
    EXPECT_EQ(x.folder.placed.at("reportfdp.exe"), pattern(size)) << size;
    EXPECT_TRUE(x.folder.temporaries.empty());
  }
}

TEST(Transfer, ANameAlreadyThereIsNeverReplaced) {
  Exchange x("log.txt", pattern(10));
  // A file, a folder or a link of that name: the folder seam tells them all as taken.
  x.folder.taken = {"log.txt", "log (2).txt", "log (3).txt"};
  x.run();
  EXPECT_EQ(x.receiver->saved_name(), "log (4).txt");
  EXPECT_EQ(x.folder.placed.size(), 1u);
}

// Offers that lie and files that fail: the receiver answers as it must and keeps nothing.
TEST(Transfer, LyingSendersAndFailingDisksLeaveNothing) {
  const Bytes content = pattern(70000);
  const std::string good_fp = fingerprint(content);
  struct Step {
    enum { chunk, end, cancel, stall, session_end } what;
    std::size_t bytes = 0;
  };
  struct Case {
    const char* what;
    std::string fp;
    std::vector<Step> steps;
    std::optional<std::size_t> write_fails_after;
    std::optional<std::string> reply;  // the receiver's last line
    Ending ending;
  };
  const Case cases[] = {
      {"more bytes than offered",
       good_fp,
       {{Step::chunk, 32000}, {Step::chunk, 32000}, {Step::chunk, 6001}},
       {},
       "77 FAILED SIZE",
       Ending::wrong_size},
      {"fewer bytes, then END",
       good_fp,
       {{Step::chunk, 32000}, {Step::chunk, 100}, {Step::end}},
       {},
       "77 FAILED SIZE",
       Ending::wrong_size},
      {"every byte under a wrong fingerprint",
       "fedcba9876543210",
       {{Step::chunk, 32000}, {Step::chunk, 32000}, {Step::chunk, 6000}, {Step::end}},
       {},
       "77 FAILED FINGERPRINT",
       Ending::wrong_fingerprint},
      {"disk full",
       good_fp,
       {{Step::chunk, 32000}, {Step::chunk, 32000}},
       40000,
       "77 FAILED DISK",
       Ending::disk_error},
      {"sender cancels",
       good_fp,
       {{Step::chunk, 32000}, {Step::cancel}},
       {},
       std::nullopt,
       Ending::cancelled_there},
      {"stall of 31 s",
       good_fp,
       {{Step::chunk, 32000}, {Step::stall}},
       {},
       "77 FAILED STALLED",
       Ending::stalled},
      {"session ends",
       good_fp,
       {{Step::chunk, 32000}, {Step::session_end}},
       {},
       std::nullopt,
       Ending::session_ended},
  };
  for (const auto& c : cases) {
    Folder folder;
    folder.write_fails_after = c.write_fails_after;
    Receiver r(Offer{Offer::Kind::file, 77, content.size(), c.fp, "a.txt"}, t0);
    ASSERT_TRUE(r.start(folder, t0));
    std::optional<std::string> last;
    std::size_t off = 0;
    for (const auto& s : c.steps) {
      Receiver::Reply reply;
      if (s.what == Step::chunk) {
        const Bytes part(
            content.begin() + static_cast<std::ptrdiff_t>(std::min(off, content.size())),
            content.begin() + static_cast<std::ptrdiff_t>(std::min(off + s.bytes, content.size())));
        Bytes chunk = part;
        chunk.resize(s.bytes, 0xAA);
        off += s.bytes;
        reply = r.on_chunk(chunk, t0);
      } else if (s.what == Step::end) {
        reply = r.on_line(parsed("77 END"), t0);
      } else if (s.what == Step::cancel) {
        reply = r.on_line(parsed("77 CANCEL"), t0);
      } else if (s.what == Step::stall) {
        EXPECT_FALSE(r.check_stall(t0 + 30s)) << c.what;
        reply.line = r.check_stall(t0 + 31s);
      } else {
        r.session_ended();
      }
      EXPECT_FALSE(reply.protocol_error) << c.what;
      if (reply.line && parsed(*reply.line).kind == TransferLine::Kind::got)
        EXPECT_EQ(parsed(*reply.line).got, off) << c.what;  // what arrived so far
      else if (reply.line)
        last = reply.line;
    }
    EXPECT_EQ(last, c.reply) << c.what;
    EXPECT_EQ(r.ending(), c.ending) << c.what;
    EXPECT_TRUE(folder.placed.empty()) << c.what;
    EXPECT_TRUE(folder.temporaries.empty()) << c.what;
    // What the sender still had on the way is dropped without a word.
    EXPECT_FALSE(r.on_chunk(Bytes(10), t0).line) << c.what;
    EXPECT_FALSE(r.on_line(parsed("77 END"), t0).line) << c.what;
  }
}

TEST(Transfer, LinesOutOfPlaceAreProtocolErrors) {
  Folder folder;
  const Bytes content = pattern(10);
  Receiver r(Offer{Offer::Kind::file, 5, 10, fingerprint(content), "a"}, t0);
  // Nothing of a file may come before its Yes.
  EXPECT_TRUE(r.on_chunk(content, t0).protocol_error);
  EXPECT_TRUE(r.on_line(parsed("5 END"), t0).protocol_error);
  ASSERT_TRUE(r.start(folder, t0));
  EXPECT_TRUE(r.on_line(parsed("5 SAVED"), t0).protocol_error);
  EXPECT_TRUE(r.on_line(parsed("5 FAILED DISK"), t0).protocol_error);

  FileSender s(Offer{Offer::Kind::file, 5, 10, fingerprint(content), "a"},
               std::make_unique<MemoryFile>(content), t0);
  EXPECT_FALSE(s.on_line(parsed("5 SAVED")));  // before END
  EXPECT_FALSE(s.on_line(parsed("5 C 10")));
  EXPECT_FALSE(s.on_line(parsed("5 END")));
}

TEST(Transfer, EitherSideCancelsAndTheOtherKeepsNothing) {
  // The receiver cancels half-way: the sender stops, the temporary file is gone.
  Exchange x("a.bin", pattern(100000));
  ASSERT_TRUE(x.receiver->start(x.folder, t0));
  auto first = x.sender->next(t0);
  ASSERT_TRUE(first);
  x.receiver->on_chunk(first->bytes, t0);
  const auto cancel = x.receiver->cancel();
  ASSERT_EQ(cancel, "77 CANCEL");
  EXPECT_FALSE(x.receiver->cancel());
  EXPECT_TRUE(x.folder.temporaries.empty());
  EXPECT_TRUE(x.sender->on_line(parsed(*cancel)));
  EXPECT_EQ(x.sender->ending(), Ending::cancelled_there);
  EXPECT_FALSE(x.sender->next(t0));

  // The sender cancels: one line, then nothing more.
  Exchange y("a.bin", pattern(100000));
  ASSERT_TRUE(y.receiver->start(y.folder, t0));
  ASSERT_TRUE(y.sender->next(t0));
  EXPECT_EQ(y.sender->cancel(), "77 CANCEL");
  EXPECT_FALSE(y.sender->next(t0));
  EXPECT_EQ(y.sender->ending(), Ending::cancelled_here);
  // The receiver's own lines crossing the cancel are taken quietly.
  EXPECT_TRUE(y.sender->on_line(parsed("77 FAILED STALLED")));
  EXPECT_EQ(y.sender->ending(), Ending::cancelled_here);
}

TEST(Transfer, ASenderWhoseFileChangedOrFailsCancels) {
  struct Case {
    const char* what;
    Bytes offered, actual;
    std::optional<std::size_t> fail_at;
    Ending ending;
  };
  const Bytes content = pattern(50000);
  Bytes changed = content;
  changed[40000] ^= 1;
  const Case cases[] = {
      {"shorter than offered",
       content,
       Bytes(content.begin(), content.begin() + 40000),
       {},
       Ending::wrong_size},
      {"changed after the offer", content, changed, {}, Ending::wrong_fingerprint},
      {"unreadable", content, content, 33000, Ending::disk_error},
  };
  for (const auto& c : cases) {
    FileSender s(Offer{Offer::Kind::file, 3, c.offered.size(), fingerprint(c.offered), "a"},
                 std::make_unique<MemoryFile>(c.actual, c.fail_at), t0);
    std::string last;
    while (auto out = s.next(t0)) last = out->line;
    EXPECT_EQ(last, "3 CANCEL") << c.what;
    EXPECT_EQ(s.ending(), c.ending) << c.what;
  }
}

TEST(Transfer, TheSenderGivesUpWhenTheSavingIsNeverConfirmed) {
  const Bytes content = pattern(10);
  FileSender s(Offer{Offer::Kind::file, 3, 10, fingerprint(content), "a"},
               std::make_unique<MemoryFile>(content), t0);
  while (s.next(t0)) {
  }
  EXPECT_FALSE(s.check_stall(t0 + 30s));
  EXPECT_TRUE(s.check_stall(t0 + 31s));
  EXPECT_EQ(s.ending(), Ending::stalled);
}

// Bytes on their way stay within the window; the receiver's GOT moves it, and a GOT of bytes
// never sent, or going back, is the other side's fault. A receiver that stops confirming stalls.
TEST(Transfer, TheSenderKeepsWithinTheWindowTheReceiverConfirms) {
  const Bytes content = pattern(1 << 20);
  FileSender s(Offer{Offer::Kind::file, 3, content.size(), fingerprint(content), "a"},
               std::make_unique<MemoryFile>(content), t0);
  while (s.next(t0)) {
  }
  EXPECT_GE(s.sent(), window_start);
  EXPECT_LT(s.sent(), window_start + wire::chunk_max);
  EXPECT_FALSE(s.due(false));
  const std::uint64_t first = s.sent();
  EXPECT_FALSE(s.on_line(parsed("3 GOT " + std::to_string(first + 1)), t0 + 10ms));
  ASSERT_TRUE(s.on_line(parsed("3 GOT " + std::to_string(first)), t0 + 10ms));
  EXPECT_TRUE(s.due(false));
  EXPECT_FALSE(s.on_line(parsed("3 GOT 32000"), t0 + 10ms));
  // Beside a desktop the chunks are small and only two go before the first GOT.
  ASSERT_TRUE(s.next(t0 + 10ms));
  EXPECT_EQ(s.sent() - first, wire::chunk_max);  // the ordinary window still had room
  ASSERT_TRUE(s.on_line(parsed("3 GOT " + std::to_string(s.sent())), t0 + 20ms));
  const std::uint64_t before = s.sent();
  while (s.next(t0 + 20ms, true)) {
  }
  EXPECT_EQ(s.sent() - before, 2 * desktop_chunk);
  EXPECT_FALSE(s.check_stall(t0 + 20ms + 30s));
  EXPECT_TRUE(s.check_stall(t0 + 20ms + 31s));
  EXPECT_EQ(s.ending(), Ending::stalled);
}

// Beside a desktop the window follows the chunks' queueing delay: it grows while their delay
// stays near the shortest, comes down (halving once a round trip) when a frame ahead of them or a
// full link holds them back, never below one chunk, and is bounded however fast the confirmations
// come. Each chunk is confirmed on its own, as the receiver does.
TEST(Transfer, TheWindowBesideADesktopFollowsTheQueueingDelay) {
  Instant now = t0;
  // One round of the window: every chunk it allows leaves now, arrives `there` later (by a clock
  // 7 s ahead of this one, when the receiver says when) and is confirmed `back` after that.
  const auto round = [&](Pacer& p, std::uint64_t& sent, Duration there, Duration back, bool desktop,
                         bool with_time) {
    std::vector<std::uint64_t> ends;
    while (p.may_send(desktop))
      p.sent(sent += Pacer::chunk_size(desktop), now, desktop), ends.push_back(sent);
    const auto arrived = std::chrono::duration_cast<std::chrono::microseconds>(now + there) + 7s;
    now += there + back;
    for (auto end : ends)
      EXPECT_TRUE(p.confirmed(end, now, desktop,
                              with_time ? std::optional<std::uint64_t>(arrived.count()) : std::nullopt));
  };
  Pacer p;
  std::uint64_t sent = 0;
  EXPECT_EQ(p.window(true), 2 * desktop_chunk);
  for (int i = 0; i < 4; ++i) round(p, sent, 25ms, 25ms + 1ms * (i % 2), true, false);
  const std::uint64_t grown = p.window(true);
  EXPECT_EQ(grown, 32 * desktop_chunk);             // doubled each round trip
  round(p, sent, 25ms + 200ms, 25ms, true, false);  // behind a frame
  EXPECT_LT(p.window(true), grown * 3 / 4);
  for (int i = 0; i < 8; ++i) round(p, sent, 25ms + 200ms, 25ms, true, false);
  EXPECT_EQ(p.window(true), desktop_chunk);
  EXPECT_TRUE(p.may_send(true));
  // The desktop closes: the file has the ordinary window again, and it grows up to its bound.
  EXPECT_EQ(p.window(false), window_start);
  for (int i = 0; i < 12; ++i) round(p, sent, 25ms, 25ms, false, false);
  EXPECT_EQ(p.window(false), window_max);
  // It opens again: back to a small window at once.
  EXPECT_EQ(p.window(true), 2 * desktop_chunk);

  // Confirmations that carry the receiver's time of arrival: their own wait on the way back
  // (behind frames this computer views) does not count, the way there does.
  Pacer q;
  std::uint64_t sent_q = 0;
  for (int i = 0; i < 4; ++i) round(q, sent_q, 25ms, 25ms + 200ms * (i % 2), true, true);
  EXPECT_EQ(q.queued(), 0ms);
  EXPECT_EQ(q.window(true), 32 * desktop_chunk);
  round(q, sent_q, 25ms + 100ms, 25ms, true, true);
  EXPECT_EQ(q.queued(), 100ms);
  EXPECT_LT(q.window(true), 32 * desktop_chunk * 3 / 4);
  // A receiver that reads in bursts: the chunks it read late are not the link's queue.
  Pacer r;
  std::uint64_t sent_r = 0;
  for (int i = 0; i < 6; ++i) {
    std::vector<std::uint64_t> ends;
    while (r.may_send(true)) r.sent(sent_r += desktop_chunk, now, true), ends.push_back(sent_r);
    const Instant left = now;
    now += 150ms;  // read eight at a time, the first seven up to 100 ms after they came
    for (std::size_t k = 0; k < ends.size(); ++k) {
      const Duration late = k % 8 != 7 && k + 1 < ends.size() ? 100ms : 0ms;
      const auto arrived = std::chrono::duration_cast<std::chrono::microseconds>(left + 25ms + late);
      EXPECT_TRUE(r.confirmed(ends[k], now, true, static_cast<std::uint64_t>(arrived.count())));
    }
  }
  EXPECT_GT(r.window(true), 8 * desktop_chunk);
}

TEST(Transfer, DigestOfAFileAndItsLimit) {
  const Bytes content = pattern(100001);
  MemoryFile f(content);
  const auto d = digest_file(f);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size, content.size());
  EXPECT_EQ(d->fingerprint, fingerprint(content));
  MemoryFile big(content);
  EXPECT_FALSE(digest_file(big, 100000));
  MemoryFile broken(content, 5);
  EXPECT_FALSE(digest_file(broken));
}

TEST(Transfer, TextsArriveWholeBeforeTheQuestionOrNotAtAll) {
  struct Case {
    std::string text;
    bool utf8;
  };
  const Case cases[] = {
      {"ipconfig /all", true}, {std::string(wire::text_size_max, 'x'), true}, {"a\xff", false}};
  for (const auto& c : cases) {
    const Offer offer = text_offer(9, c.text);
    ASSERT_TRUE(parse_offer(format_offer(offer))) << format_offer(offer);
    Receiver r(offer, t0);
    std::optional<std::string> last;
    for (const auto& piece : text_pieces(offer, c.text)) {
      const TransferLine line = parsed(piece.line);
      const auto reply =
          line.kind == TransferLine::Kind::chunk ? r.on_chunk(piece.bytes, t0) : r.on_line(line, t0);
      EXPECT_FALSE(reply.protocol_error);
      if (reply.line) last = reply.line;
    }
    EXPECT_EQ(r.text_complete(), c.utf8);
    if (c.utf8) {
      EXPECT_EQ(r.text(), c.text);
      EXPECT_FALSE(last);
      // The question is open: no stall, and a second END is the sender's fault.
      EXPECT_FALSE(r.check_stall(t0 + 100s));
      EXPECT_TRUE(r.on_line(parsed("9 END"), t0).protocol_error);
      r.text_taken();
      EXPECT_EQ(r.ending(), Ending::saved);
    } else {
      EXPECT_EQ(last, "9 FAILED NOT_TEXT");
      EXPECT_TRUE(r.text().empty());
    }
  }
  // A No drops it.
  const Offer offer = text_offer(9, "secret");
  Receiver r(offer, t0);
  for (const auto& piece : text_pieces(offer, "secret"))
    piece.bytes.empty() ? r.on_line(parsed(piece.line), t0) : r.on_chunk(piece.bytes, t0);
  r.refused();
  EXPECT_EQ(r.ending(), Ending::denied);
  EXPECT_TRUE(r.text().empty());
}

TEST(Transfer, ANowhereToSaveIsUnavailable) {
  Folder folder;
  folder.refuse = true;
  Receiver r(Offer{Offer::Kind::file, 5, 10, "0123456789abcdef", "a"}, t0);
  EXPECT_FALSE(r.start(folder, t0));
  EXPECT_EQ(r.ending(), Ending::unavailable);
}

}  // namespace
}  // namespace kv::transfer
