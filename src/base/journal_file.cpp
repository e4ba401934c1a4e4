#include "base/journal_file.h"

#include "base/clock.h"

namespace kv {

FileJournal::FileJournal(std::string folder, std::uint64_t bound, UnixNow unix_now)
    : folder_(std::move(folder)), bound_(bound), unix_now_(std::move(unix_now)) {}

std::string FileJournal::path() const { return path_join(folder_, journal_file_name); }

bool FileJournal::last_write_ok() {
  std::scoped_lock l(mu_);
  return last_ok_;
}

bool FileJournal::ready_to_read() {
  std::scoped_lock l(mu_);
  auto folder = PrivateFolder::open(folder_);
  return folder && folder->append_bounded(journal_file_name, journal_old_file_name, "",
                                          {.bound = bound_, .header = journal_file_header});
}

std::string FileJournal::read_all() {
  std::scoped_lock l(mu_);
  auto folder = PrivateFolder::open(folder_);
  if (!folder) return {};
  std::string all;
  for (std::string_view name : {journal_old_file_name, journal_file_name}) {
    // A file is at most its bound, its header and one line past it (a line longer than the
    // bound is never written).
    auto text = folder->read_small_file(name, bound_ + journal_file_header.size() + journal_line_max);
    if (!text) continue;
    std::string_view t = *text;
    if (t.starts_with(journal_file_header)) t.remove_prefix(journal_file_header.size());
    all += t;
    if (!all.empty() && all.back() != '\n') all += '\n';
  }
  return all;
}

void FileJournal::record(std::string_view text) { append(text, 0); }

void FileJournal::record_opening(std::string_view text, std::uint64_t room) { append(text, room); }

void FileJournal::append(std::string_view text, std::uint64_t room) {
  const std::int64_t now = unix_now_ ? unix_now_() : static_cast<std::int64_t>(unix_seconds_now());
  const std::string line = journal_line(local_time_of(now), text);
  std::scoped_lock l(mu_);
  // The folder is opened again for every line: its checks then hold for this line, and a folder
  // that cannot be made or used costs this line only. Failures stay here.
  auto folder = PrivateFolder::open(folder_);
  last_ok_ = folder && folder->append_bounded(journal_file_name, journal_old_file_name, line,
                                              {.bound = bound_, .room = room, .header = journal_file_header});
}

}  // namespace kv
