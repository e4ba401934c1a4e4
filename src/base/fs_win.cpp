#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/handle_win.h"
#include "base/win_text_win.h"

namespace kv {

namespace {

unexpected<Error> win_error() {
  DWORD e = GetLastError();
  bool missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_ENVVAR_NOT_FOUND;
  return fail(missing ? ErrorKind::not_found : ErrorKind::system, static_cast<int>(e));
}

constexpr std::chrono::milliseconds rename_retry_limit{2000}, rename_retry_step{20};

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The path the system reaches through a handle, every link on the way resolved.
std::optional<std::wstring> final_path_of(HANDLE h) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (int tries = 0; tries < 3; ++tries) {
    const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(n + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  auto w = to_wide(name);
  if (!w) return std::nullopt;
  DWORD n = GetEnvironmentVariableW(w->c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::vector<wchar_t> buf(n);
  DWORD got = GetEnvironmentVariableW(w->c_str(), buf.data(), n);
  if (got == 0 || got >= n) return std::nullopt;
  return from_wide(std::wstring_view(buf.data(), got));
}

bool is_absolute_path(std::string_view p) {
  const auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
      sep(p[2]))
    return true;
  return p.size() >= 2 && sep(p[0]) && sep(p[1]);  // UNC or \\?\ forms
}

std::string path_join(std::string_view dir, std::string_view name) {
  std::string s(dir);
  if (!s.empty() && s.back() != '\\' && s.back() != '/') s += '\\';
  s += name;
  return s;
}

Status create_directories(const std::string& path) {
  // The root ("C:\", "\\?\C:\", "\\server\share\") exists or cannot be made: creation starts at
  // the first component after it.
  const std::size_t root = windows_path_root_length(path);
  if (root == 0) return fail(ErrorKind::invalid_data);
  auto w = to_wide(path);
  if (!w) return fail(ErrorKind::invalid_data);
  // The root ends at a separator or at the end, so it converts on its own.
  const std::size_t root_units = to_wide(path.substr(0, root))->size();
  for (std::size_t i = root_units; i <= w->size(); ++i) {
    const bool end = i == w->size();
    if (!end && (*w)[i] != L'\\' && (*w)[i] != L'/') continue;
    if (i == root_units || (*w)[i - 1] == L'\\' || (*w)[i - 1] == L'/') continue;  // empty component
    std::wstring part = w->substr(0, i);
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return win_error();
  }
  DWORD attr = GetFileAttributesW(w->c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return win_error();
  if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) return fail(ErrorKind::system, ERROR_DIRECTORY);
  return {};
}

Result<PrivateFolder> PrivateFolder::open(const std::string& path) {
  if (auto r = create_directories(path); !r) return fail(r.error());
  return PrivateFolder(path, -1);
}

PrivateFolder::PrivateFolder(PrivateFolder&& o) noexcept : path_(std::move(o.path_)), fd_(-1) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& o) noexcept {
  path_ = std::move(o.path_);
  return *this;
}

PrivateFolder::~PrivateFolder() = default;

Status PrivateFolder::write_new_file(std::string_view name, std::string_view data) const {
  if (!is_plain_name(name)) return fail(ErrorKind::invalid_data);
  auto w = to_wide(path_join(path_, name));
  if (!w) return fail(ErrorKind::invalid_data);
  UniqueFile h(
      CreateFileW(w->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return win_error();
  DWORD written = 0;
  if (!WriteFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) ||
      written != data.size())
    return win_error();
  if (!CloseHandle(h.release())) return win_error();
  return {};
}

Status PrivateFolder::rename_replace(std::string_view from, std::string_view to) const {
  if (!is_plain_name(from) || !is_plain_name(to)) return fail(ErrorKind::invalid_data);
  auto f = to_wide(path_join(path_, from)), t = to_wide(path_join(path_, to));
  if (!f || !t) return fail(ErrorKind::invalid_data);
  // The old file cannot be replaced while a reader has it open (Wine refuses even a reader that
  // shares delete access), and a folder of that name not at all: both fail as access denied. A
  // reader holds it for a moment only, so that is tried again for a while; an empty folder left
  // in its place is removed (a folder with anything in it is left alone).
  const auto until = std::chrono::steady_clock::now() + rename_retry_limit;
  while (!MoveFileExW(f->c_str(), t->c_str(), MOVEFILE_REPLACE_EXISTING)) {
    if (GetLastError() != ERROR_ACCESS_DENIED && GetLastError() != ERROR_SHARING_VIOLATION)
      return win_error();
    const DWORD attr = GetFileAttributesW(t->c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attr & FILE_ATTRIBUTE_REPARSE_POINT) && RemoveDirectoryW(t->c_str()))
      continue;
    if (std::chrono::steady_clock::now() >= until) {
      SetLastError(ERROR_ACCESS_DENIED);
      return win_error();
    }
    std::this_thread::sleep_for(rename_retry_step);
  }
  return {};
}

Status PrivateFolder::remove_file(std::string_view name) const {
  if (!is_plain_name(name)) return fail(ErrorKind::invalid_data);
  auto w = to_wide(path_join(path_, name));
  if (!w) return fail(ErrorKind::invalid_data);
  if (!DeleteFileW(w->c_str())) return win_error();
  return {};
}

Result<std::string> PrivateFolder::read_small_file(std::string_view name, std::size_t limit) const {
  if (!is_plain_name(name)) return fail(ErrorKind::invalid_data);
  auto w = to_wide(path_join(path_, name));
  if (!w) return fail(ErrorKind::invalid_data);
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself instead of what it points to;
  // its attributes then show it and it is refused. A folder does not open without
  // FILE_FLAG_BACKUP_SEMANTICS.
  UniqueFile h(CreateFileW(w->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return win_error();
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(h.get(), &info))
    return fail(ErrorKind::invalid_data);
  const DWORD refused = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if ((info.dwFileAttributes & refused) != 0 || size > limit) return fail(ErrorKind::invalid_data);
  // The size is checked again while reading: the file may grow meanwhile.
  std::string out(limit + 1, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    DWORD n = 0;
    if (!ReadFile(h.get(), out.data() + got, static_cast<DWORD>(out.size() - got), &n, nullptr))
      return win_error();
    if (n == 0) break;
    got += n;
  }
  if (got > limit) return fail(ErrorKind::invalid_data);
  out.resize(got);
  return out;
}

Status PrivateFolder::append_bounded(std::string_view name, std::string_view old_name, std::string_view line,
                                     const AppendRules& rules) const {
  if (!is_plain_name(name) || !is_plain_name(old_name) || name == old_name || line.size() > MAXDWORD / 2)
    return fail(ErrorKind::invalid_data);
  auto w = to_wide(path_join(path_, name));
  auto old = to_wide(path_join(path_, old_name));
  auto wide_name = to_wide(name);
  auto folder = to_wide(path_);
  if (!w || !old || !wide_name || !folder) return fail(ErrorKind::invalid_data);
  std::uint64_t size = 0;
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself, whose attributes then refuse
  // it; a pipe or device is not a disk file. A link that is no reparse point (a Unix symbolic
  // link under Wine) shows in the final path instead: the file must be this name in this folder
  // as the folder's own final path has it. Readers (the text viewer) may keep the file open.
  const auto open_checked = [&]() -> Result<UniqueFile> {
    // A missing file is made new, which fails when anything holds the name, a link that points
    // nowhere included (OPEN_ALWAYS would write through it).
    const auto open_as = [&](DWORD disposition) {
      return UniqueFile(CreateFileW(
          w->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
          nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    };
    UniqueFile h = open_as(OPEN_EXISTING);
    if (!h && GetLastError() == ERROR_FILE_NOT_FOUND) h = open_as(CREATE_NEW);
    if (!h) return win_error();
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(h.get(), &info))
      return fail(ErrorKind::invalid_data);
    const DWORD refused = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    if ((info.dwFileAttributes & refused) != 0 || info.nNumberOfLinks != 1)
      return fail(ErrorKind::invalid_data);
    const UniqueFile dir(CreateFileW(folder->c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir) return win_error();
    const auto file_path = final_path_of(h.get());
    auto expected = final_path_of(dir.get());
    if (!file_path || !expected) return fail(ErrorKind::invalid_data);
    if (!expected->empty() && expected->back() != L'\\') *expected += L'\\';
    *expected += *wide_name;
    if (CompareStringOrdinal(file_path->data(), static_cast<int>(file_path->size()), expected->data(),
                             static_cast<int>(expected->size()), TRUE) != CSTR_EQUAL)
      return fail(ErrorKind::invalid_data);
    size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return h;
  };
  auto h = open_checked();
  if (!h) return fail(h.error());
  const std::uint64_t need = std::max<std::uint64_t>(line.size(), rules.room);
  if (size > 0 && size + need > rules.bound) {
    h->reset();
    if (!MoveFileExW(w->c_str(), old->c_str(), MOVEFILE_REPLACE_EXISTING)) return win_error();
    h = open_checked();
    if (!h) return fail(h.error());
    if (size + line.size() > rules.bound) return fail(ErrorKind::invalid_data);
  }
  std::string data;
  if (size == 0) {
    data = rules.header;
  } else {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size - 1);
    char last = '\n';
    DWORD got = 0;
    if (!SetFilePointerEx(h->get(), at, nullptr, FILE_BEGIN) || !ReadFile(h->get(), &last, 1, &got, nullptr))
      return win_error();
    if (got != 1) return fail(ErrorKind::end_of_input);
    // A file that holds only its header has no line to end.
    const bool only_header = size == rules.header.size() && last == rules.header.back();
    if (last != '\n' && !only_header) data = "\n";
  }
  data += line;
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(h->get(), end, nullptr, FILE_BEGIN)) return win_error();
  DWORD written = 0;
  if (!WriteFile(h->get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) ||
      written != data.size()) {
    const Error e{ErrorKind::system, static_cast<int>(GetLastError())};
    if (SetFilePointerEx(h->get(), end, nullptr, FILE_BEGIN)) SetEndOfFile(h->get());
    return fail(e);
  }
  return {};
}

Result<std::string> current_executable_path() {
  std::vector<wchar_t> buf(32768);
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return win_error();
  auto s = from_wide(std::wstring_view(buf.data(), n));
  if (!s) return fail(ErrorKind::invalid_data);
  return *s;
}

}  // namespace kv
