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

// What a transfer needs of this computer and its person. Every call may block (a question, a
// dialog), so none is made on the session loop's thread or the panel's.
class TransferDesk {
 public:
  virtual ~TransferDesk() = default;
  // A Yes/No question about a transfer; true only for an explicit Yes within `timeout_s` seconds
  // (the question is then closed, and no answer is No).
  virtual bool ask_transfer(const std::string& question, std::int64_t timeout_s) = 0;
  // The folder received files go to.
  virtual DownloadFolder& download_folder() = 0;
  virtual Result<FileToSend> open_file_to_send(const std::string& path) = 0;
  // The open dialog: the file the person picks, or nothing.
  virtual std::optional<std::string> pick_file_to_send(const std::string& title) = 0;
  virtual Status put_text_on_clipboard(const std::string& text) = 0;
};

// Nobody to ask and nowhere to save: every offer is refused and nothing is opened.
class RefusingTransferDesk final : public TransferDesk {
 public:
  bool ask_transfer(const std::string&, std::int64_t) override { return false; }
  DownloadFolder& download_folder() override { return folder_; }
  Result<FileToSend> open_file_to_send(const std::string&) override { return fail(ErrorKind::not_found); }
  std::optional<std::string> pick_file_to_send(const std::string&) override { return std::nullopt; }
  Status put_text_on_clipboard(const std::string&) override { return fail(ErrorKind::not_found); }

 private:
  struct NoFolder final : DownloadFolder {
    Result<std::unique_ptr<IncomingFile>> begin(std::uint64_t) override { return fail(ErrorKind::not_found); }
  } folder_;
};

}  // namespace kv::transfer
