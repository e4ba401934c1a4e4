// The journal kept as a file in the program's private folder, beside the local-control session
// file and under the same rules: the user's own folder and file, no links, a regular file. Each
// line is appended whole with one write; at its bound the file becomes the older one and a new
// file begins, so the two together hold the last one to two bounds of events. A session's lines
// never set that off in their middle: its opening line moves the file aside when the whole session
// would not fit. Each file begins with a byte-order mark, so that every viewer reads it as UTF-8.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "base/journal.h"

namespace kv {

inline constexpr std::string_view journal_file_name = "diario.txt";
inline constexpr std::string_view journal_old_file_name = "diario-precedente.txt";
inline constexpr std::uint64_t journal_bound = 1 << 20;
inline constexpr std::string_view journal_file_header = "\xEF\xBB\xBF";

class FileJournal final : public Journal {
 public:
  using UnixNow = std::function<std::int64_t()>;
  // `folder` is made when missing and checked at every line, so a folder or file that is spoilt
  // later is refused from then on. `unix_now` gives the time of each line (the wall clock when
  // empty).
  explicit FileJournal(std::string folder, std::uint64_t bound = journal_bound, UnixNow unix_now = {});

  void record(std::string_view text) override;
  void record_opening(std::string_view text, std::uint64_t room) override;

  // Where the lines go.
  std::string path() const;
  // Makes the file when it is missing and checks it as a line would: true when a viewer can be
  // given path() to show.
  bool ready_to_read();
  // What the two files hold, the older first, without their byte-order marks; empty when neither
  // can be read.
  std::string read_all();
  // Whether the last line was written.
  bool last_write_ok();

 private:
  const std::string folder_;
  const std::uint64_t bound_;
  const UnixNow unix_now_;
  void append(std::string_view text, std::uint64_t room);

  std::mutex mu_;         // a leaf lock: held only around one append
  bool last_ok_ = false;  // guarded by mu_
};

}  // namespace kv
