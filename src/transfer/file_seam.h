// The files a transfer reads and writes, as the portable steps see them. The Windows build passes
// the user's Downloads\Kestrovaline folder and files opened from the open dialog or a drop
// (transfer_win.cpp); tests pass fakes in memory that can also fail on cue.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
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

// A regular file opened for sending, with its size and its own name (the last part of its path).
struct FileToSend {
  std::unique_ptr<OutgoingFile> file;
  std::uint64_t size = 0;
  std::string name;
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

namespace kv::transfer {

// What a transfer needs of this computer's files and clipboard; its questions and the open dialog
// are the person's (desk/person_desk.h). Every call may block, so none is made on the session
// loop's thread or the panel's.
class TransferDesk {
 public:
  virtual ~TransferDesk() = default;
  // The folder received files go to.
  virtual DownloadFolder& download_folder() = 0;
  virtual Result<FileToSend> open_file_to_send(const std::string& path) = 0;
  virtual Status put_text_on_clipboard(const std::string& text) = 0;
};

// Nowhere to save: nothing is opened or placed.
class RefusingTransferDesk final : public TransferDesk {
 public:
  DownloadFolder& download_folder() override { return folder_; }
  Result<FileToSend> open_file_to_send(const std::string&) override { return fail(ErrorKind::not_found); }
  Status put_text_on_clipboard(const std::string&) override { return fail(ErrorKind::not_found); }

 private:
  struct NoFolder final : DownloadFolder {
    Result<std::unique_ptr<IncomingFile>> begin(std::uint64_t) override { return fail(ErrorKind::not_found); }
  } folder_;
};

}  // namespace kv::transfer
