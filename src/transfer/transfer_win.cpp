/*
 * Carries out the transfer's file, clipboard and file dialog work through the Windows API. For an
 * incoming file, begin() checks the folder and opens a hidden temporary file in it, write() fills
 * that, and place() renames it, called again with another name while one is taken; discard()
 * removes what was not placed. For an outgoing one, open_file_to_send() accepts a disk file and
 * returns a reader with its size and name. Paths and text are UTF-8 at the interface and UTF-16
 * towards the system.
 */
#include <windows.h>
// After windows.h.
#include <commdlg.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/handle_win.h"
#include "base/random.h"
#include "base/u128.h"
#include "base/win_text_win.h"
#include "transfer/transfer_win.h"

namespace kv::transfer {

namespace {

// The default argument is evaluated at the call, so a plain win_error() belongs right after the
// call that failed, before another one replaces the last error.
unexpected<Error> win_error(DWORD e = GetLastError()) {
  const bool missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
  return fail(missing ? ErrorKind::not_found : ErrorKind::system, static_cast<int>(e));
}

std::optional<std::wstring> known_downloads() {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &path);
  std::optional<std::wstring> out;
  if (SUCCEEDED(hr) && path) out = std::wstring(path);
  CoTaskMemFree(path);
  return out;
}

std::optional<std::wstring> final_path(HANDLE h) {
  std::wstring out(1024, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
  // On success the returned length leaves out the terminator and is below the buffer's size;
  // otherwise it is the size needed, so the buffer grows and the call is repeated once. Zero means
  // failure.
  if (n >= out.size()) {
    out.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
  }
  if (n == 0 || n >= out.size()) return std::nullopt;
  out.resize(n);
  return out;
}

// Whether the open folder `h` is `parent`'s entry `name` (the parent resolved as it is: a
// Downloads folder the user moved elsewhere is still the user's own).
bool is_child_of(HANDLE h, const std::wstring& parent, std::wstring_view name) {
  UniqueFile p(CreateFileW(parent.c_str(), FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!p) return false;
  const auto mine = final_path(h);
  auto expected = final_path(p.get());
  if (!mine || !expected) return false;
  // A drive root resolves with its backslash, as in \\?\D:\, and other folders without one. A
  // doubled backslash would make the comparison below fail.
  if (!expected->ends_with(L'\\')) *expected += L'\\';
  *expected += name;
  return CompareStringOrdinal(mine->c_str(), static_cast<int>(mine->size()), expected->c_str(),
                              static_cast<int>(expected->size()), TRUE) == CSTR_EQUAL;
}

// temp_ says whether a file is left to clean up: while it holds a path, discard() and the
// destructor delete that file, and place() clears it once the rename has succeeded.
class WinIncomingFile final : public IncomingFile {
 public:
  WinIncomingFile(UniqueFile folder, std::wstring dir, std::wstring temp, UniqueFile file)
      : folder_(std::move(folder)), dir_(std::move(dir)), temp_(std::move(temp)), file_(std::move(file)) {}
  ~WinIncomingFile() override { discard(); }

  Status write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      DWORD wrote = 0;
      // WriteFile takes a 32-bit count, so pieces are at most 1 MiB. A short write goes round
      // again with the rest; zero bytes written is a failure, or the loop would spin.
      const DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
      if (!file_ || !WriteFile(file_.get(), bytes.data(), n, &wrote, nullptr) || wrote == 0)
        return win_error();
      bytes = bytes.subspan(wrote);
    }
    return {};
  }

  Result<Placed> place(std::string_view name) override {
    auto wname = to_wide(name);
    if (!wname) return fail(ErrorKind::invalid_data);
    const std::wstring target = dir_ + L"\\" + *wname;
    // Done once; when a name is taken, the next call finds file_ empty and goes on to the new
    // name. The data is flushed before the final name appears, and the handle closes first because
    // it was opened without sharing, which would block the rename.
    if (file_) {
      if (!FlushFileBuffers(file_.get())) return win_error();
      file_.reset();
      SetFileAttributesW(temp_.c_str(), FILE_ATTRIBUTE_NORMAL);  // hidden only while unfinished
    }
    // Anything already of that name (a file, a folder, a link) is left alone: without
    // MOVEFILE_REPLACE_EXISTING the move fails on it.
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) return Placed::name_taken;
    if (!MoveFileExW(temp_.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      // The name may have been taken since the check above, so that is looked at again. The error
      // is kept first because GetFileAttributesW can replace it.
      const DWORD e = GetLastError();
      if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ||
          GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
        return Placed::name_taken;
      return win_error(e);
    }
    temp_.clear();
    shown_ = from_wide_lossy(target);
    // Marked under its own name (a system that keeps streams beside the file, as Wine does, would
    // leave the temporary name's behind); a volume without streams (FAT) keeps the file unmarked,
    // as it does a browser's download.
    (void)mark_from_other_computer(shown_);
    return Placed::placed;
  }

  std::string shown_path() const override { return shown_; }

  void discard() override {
    // The handle shares nothing, so the delete would fail while it is open. A second call finds
    // temp_ empty and deletes nothing.
    file_.reset();
    if (!temp_.empty()) {
      DeleteFileW(temp_.c_str());
      temp_.clear();
    }
  }

 private:
  UniqueFile folder_;  // held open without delete sharing: the folder stays where it was checked
  std::wstring dir_, temp_;
  UniqueFile file_;
  std::string shown_;
};

class WinDownloadFolder final : public DownloadFolder {
 public:
  explicit WinDownloadFolder(std::optional<std::string> parent) : parent_(std::move(parent)) {}

  // The folder is made, opened, inspected through that handle and compared with the parent before
  // a file is created in it. The handle then moves into the WinIncomingFile, which keeps the
  // folder from being renamed or deleted during the transfer.
  Result<std::unique_ptr<IncomingFile>> begin(std::uint64_t size) override {
    std::optional<std::wstring> parent = parent_ ? to_wide(*parent_) : known_downloads();
    if (!parent) return fail(ErrorKind::not_found);
    const std::wstring dir = *parent + L"\\Kestrovaline";
    if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return win_error();
    // Opened as itself, never through a link: a junction or link in its place is refused.
    UniqueFile folder(CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) return win_error();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(folder.get(), &info)) return win_error();
    // CreateDirectoryW also reports ERROR_ALREADY_EXISTS for a plain file of that name, which the
    // first test refuses; a junction is a directory too and falls to the second.
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return fail(ErrorKind::invalid_data);
    // And what was opened is that folder itself, inside the parent as the parent resolves: a link
    // the open followed anyway (Wine follows a symbolic link whatever the flag) ends elsewhere.
    if (!is_child_of(folder.get(), *parent, L"Kestrovaline")) return fail(ErrorKind::invalid_data);
    ULARGE_INTEGER free_bytes{};
    // Counts the space this user may use, quotas included. Exactly enough passes, and if the query
    // fails the transfer goes on and a full disk shows up in write().
    if (GetDiskFreeSpaceExW(dir.c_str(), &free_bytes, nullptr, nullptr) && free_bytes.QuadPart < size)
      return fail(ErrorKind::system, ERROR_DISK_FULL);
    // A name no finished download has: hidden, and ending in .part.
    const std::wstring temp = dir + L"\\.kv-" + to_wide_lossy(u128_to_hex32(random_u128())) + L".part";
    UniqueFile file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return win_error();
    return std::unique_ptr<IncomingFile>(
        std::make_unique<WinIncomingFile>(std::move(folder), dir, temp, std::move(file)));
  }

 private:
  std::optional<std::string> parent_;
};

class WinOutgoingFile final : public OutgoingFile {
 public:
  explicit WinOutgoingFile(UniqueFile f) : f_(std::move(f)) {}
  // At the end of the file ReadFile succeeds with zero bytes, which digest_file() and
  // FileSender::next() take as the end.
  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    DWORD got = 0;
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 20));
    if (!ReadFile(f_.get(), into.data(), n, &got, nullptr)) return win_error();
    return static_cast<std::size_t>(got);
  }

 private:
  UniqueFile f_;
};

}  // namespace

std::unique_ptr<DownloadFolder> downloads_folder(std::optional<std::string> parent) {
  return std::make_unique<WinDownloadFolder>(std::move(parent));
}

Status mark_from_other_computer(const std::string& path) {
  auto w = to_wide(std::string(path) + std::string(zone_identifier_stream));
  if (!w) return fail(ErrorKind::invalid_data);
  // CREATE_ALWAYS replaces what the stream held before. On a volume without streams the open
  // fails, and place() ignores that error.
  UniqueFile f(
      CreateFileW(w->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return win_error();
  DWORD wrote = 0;
  if (!WriteFile(f.get(), zone_identifier_text.data(), static_cast<DWORD>(zone_identifier_text.size()),
                 &wrote, nullptr) ||
      wrote != zone_identifier_text.size())
    return win_error();
  return {};
}

Result<FileToSend> open_file_to_send(const std::string& path) {
  auto w = to_wide(path);
  if (!w) return fail(ErrorKind::invalid_data);
  // Other programs may go on writing or even deleting the file. A change to the offered bytes
  // before they are read shows in FileSender::next() as a wrong size or fingerprint.
  UniqueFile f(CreateFileW(w->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!f) return win_error();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(f.get(), &info)) return win_error();
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
    return fail(ErrorKind::invalid_data);
  if (GetFileType(f.get()) != FILE_TYPE_DISK) return fail(ErrorKind::invalid_data);
  FileToSend out;
  // Two 32-bit halves: high 1 and low 5 make 4,294,967,301 bytes.
  out.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  const std::size_t sep = path.find_last_of("\\/");
  out.name = sep == std::string::npos ? path : path.substr(sep + 1);
  out.file = std::make_unique<WinOutgoingFile>(std::move(f));
  return out;
}

std::optional<std::string> pick_file_to_send(std::uintptr_t owner, std::string_view title) {
  std::vector<wchar_t> buf(32768, L'\0');
  const std::wstring wtitle = to_wide_lossy(title);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = reinterpret_cast<HWND>(owner);
  ofn.lpstrFile = buf.data();
  ofn.nMaxFile = static_cast<DWORD>(buf.size());
  ofn.lpstrTitle = wtitle.c_str();
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_DONTADDTORECENT |
              OFN_HIDEREADONLY | OFN_EXPLORER;
  if (!GetOpenFileNameW(&ofn)) return std::nullopt;
  return from_wide(buf.data());
}

Status put_text_on_clipboard(std::string_view text, std::uintptr_t owner) {
  auto w = to_wide(text);
  if (!w) return fail(ErrorKind::invalid_data);
  // Another program may hold the clipboard for a moment.
  bool open = false;
  // Twenty tries with 25 ms after each failed one, so the calling thread can be held for about
  // half a second.
  for (int i = 0; i < 20 && !(open = OpenClipboard(reinterpret_cast<HWND>(owner))); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (!open) return win_error();
  Status result;
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (w->size() + 1) * sizeof(wchar_t));
  void* p = mem ? GlobalLock(mem) : nullptr;
  if (!p) {
    result = win_error();
    if (mem) GlobalFree(mem);
  } else {
    std::memcpy(p, w->c_str(), (w->size() + 1) * sizeof(wchar_t));
    GlobalUnlock(mem);
    // Once SetClipboardData succeeds the system owns the memory and it must not be freed here; on
    // failure it is still ours. The error is read before GlobalFree can replace it.
    if (!EmptyClipboard() || !SetClipboardData(CF_UNICODETEXT, mem)) {
      result = win_error();
      GlobalFree(mem);
    }
  }
  CloseClipboard();
  return result;
}

std::optional<std::string> clipboard_text() {
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::string> out;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      // Another program's data may lack a terminator, so the search stops at the block's size. The
      // text is copied before the clipboard closes, because the handle belongs to the clipboard.
      const std::size_t units = GlobalSize(h) / sizeof(wchar_t);
      out = from_wide_lossy(std::wstring_view(p, wcsnlen(p, units)));
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

}  // namespace kv::transfer
