// Environment variables and the few file operations the program needs (the local-control
// session file). Paths are UTF-8 text; they become UTF-16 only at the Win32 call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kv {

std::optional<std::string> get_env(const std::string& name);
// Drive-and-root or UNC on Windows, a leading '/' elsewhere.
bool is_absolute_path(std::string_view path);
std::string path_join(std::string_view dir, std::string_view name);

// How much of a Windows path names a root that already exists and cannot be created: "C:\",
// "\\?\C:\" and "\\.\C:\" (any single component after the prefix), "\\server\share\" and
// "\\?\UNC\server\share\", separator included where there is one. 0 when the path has no such
// root (relative, or a UNC form without its share).
std::size_t windows_path_root_length(std::string_view path);

// Creates the folder and any missing parents (readable only by their owner where the system has
// modes).
Status create_directories(const std::string& path);

// A folder for this user's private files. On POSIX it is held open, so that the files in it are
// reached through the folder that was checked even if it or a parent is renamed meanwhile; it must
// be a real folder (not a link) owned by this user that neither group nor others can write, and
// so must each file read from it, as ssh demands of its own files. On Windows the folder lives in
// the user's profile, whose access list already keeps other users out.
class PrivateFolder {
 public:
  // Creates the folder (with missing parents) when it is missing, then opens and checks it.
  static Result<PrivateFolder> open(const std::string& path);

  PrivateFolder(PrivateFolder&& o) noexcept;
  PrivateFolder& operator=(PrivateFolder&& o) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  const std::string& path() const { return path_; }

  // Creates a new file (failing if the name exists) readable only by its owner, and writes data.
  Status write_new_file(std::string_view name, std::string_view data) const;
  // Renames over an existing file, atomically where the system allows, or over an empty folder.
  // On Windows a file that a reader has open is tried again for up to 2 s.
  Status rename_replace(std::string_view from, std::string_view to) const;
  Status remove_file(std::string_view name) const;
  // The whole content of a small file, read without following a link (or reparse point) and
  // without blocking: anything but a regular file, or a file of more than `limit` bytes, is
  // invalid data, and so (on POSIX) is a file of another user or one that others can write.
  Result<std::string> read_small_file(std::string_view name, std::size_t limit) const;
  // Appends `line` to the file `name` (created readable only by its owner when missing) with one
  // write and nothing buffered. When the line, or `room` bytes if more (what the caller is about
  // to write in all), would take the file past `bound` bytes, the file is first renamed to
  // `old_name`, replacing the older one, and a new file begun. A new file gets `header` before its
  // first line, and a file that ends inside a line (a write cut off by a crash) gets that line
  // ended first. The file must be what read_small_file accepts, have no second name (a hard link)
  // and, on Windows, be reached at the very path asked for (its final path: a link that the file
  // system does not report as a reparse point shows there): anything else is invalid data and
  // nothing is written. A write cut short is taken back, so the file holds whole lines.
  struct AppendRules {
    std::uint64_t bound = 0;
    std::uint64_t room = 0;
    std::string_view header;
  };
  Status append_bounded(std::string_view name, std::string_view old_name, std::string_view line,
                        const AppendRules& rules) const;

 private:
  PrivateFolder(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;  // POSIX: the open folder
};

// The running executable's full path.
Result<std::string> current_executable_path();

}  // namespace kv
