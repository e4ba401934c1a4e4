// The files a transfer reads and writes, as the portable steps see them. The Windows build passes
// the user's Downloads\Kestrovaline folder and files opened from the open dialog or a drop
// (transfer_win.cpp); tests pass fakes in memory that can also fail on cue.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kv::transfer {

// A file being read for sending. Reads go forward from the start.
class OutgoingFile {
 public:
  virtual ~OutgoingFile() = default;
  // Up to into.size() bytes; 0 at the end of the file.
  virtual Result<std::size_t> read(std::span<std::uint8_t> into) = 0;
};

enum class Placed { placed, name_taken };

// A file being received: a temporary file in the target folder, which no other program takes
// for a finished download.
class IncomingFile {
 public:
  virtual ~IncomingFile() = default;
  virtual Status write(std::span<const std::uint8_t> bytes) = 0;
  // Gives the file `name` in the folder, marked as come from another computer, never replacing
  // anything there: a file, folder or link of that name gives name_taken.
  virtual Result<Placed> place(std::string_view name) = 0;
  // Where a placed file is, as the person is told.
  virtual std::string shown_path() const = 0;
  // Removes the temporary file; nothing once it is placed. Safe to call more than once.
  virtual void discard() = 0;
};

// Where received files go.
class DownloadFolder {
 public:
  virtual ~DownloadFolder() = default;
  // A new temporary file for `size` bytes; an error when the folder cannot be had (missing, a
  // link, no room for the size).
  virtual Result<std::unique_ptr<IncomingFile>> begin(std::uint64_t size) = 0;
};

}  // namespace kv::transfer
