#include <windows.h>

#include <vector>

#include "base/fs.h"
#include "base/utf8.h"

namespace kv {

namespace {

unexpected<Error> win_error() {
  DWORD e = GetLastError();
  bool missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_ENVVAR_NOT_FOUND;
  return fail(missing ? ErrorKind::not_found : ErrorKind::system, static_cast<int>(e));
}

std::optional<std::wstring> wide(std::string_view s) {
  auto u = utf8_to_utf16(s);
  if (!u) return std::nullopt;
  return std::wstring(u->begin(), u->end());
}

std::optional<std::string> narrow(const wchar_t* p, std::size_t n) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(p), n));
}

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  auto w = wide(name);
  if (!w) return std::nullopt;
  DWORD n = GetEnvironmentVariableW(w->c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::vector<wchar_t> buf(n);
  DWORD got = GetEnvironmentVariableW(w->c_str(), buf.data(), n);
  if (got == 0 || got >= n) return std::nullopt;
  return narrow(buf.data(), got);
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
  auto w = wide(path);
  if (!w) return fail(ErrorKind::invalid_data);
  // Walk down the path creating each missing component; the drive or UNC root already exists.
  for (std::size_t i = 3; i <= w->size(); ++i) {
    if (i == w->size() || (*w)[i] == L'\\' || (*w)[i] == L'/') {
      std::wstring part = w->substr(0, i);
      if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return win_error();
    }
  }
  DWORD attr = GetFileAttributesW(w->c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return win_error();
  if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) return fail(ErrorKind::system, ERROR_DIRECTORY);
  return {};
}

Status write_new_private_file(const std::string& path, std::string_view data) {
  // The file lives in the user's own profile folder, whose ACL already keeps other users out.
  auto w = wide(path);
  if (!w) return fail(ErrorKind::invalid_data);
  HANDLE h = CreateFileW(w->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win_error();
  DWORD written = 0;
  BOOL ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  if (!ok || written != data.size()) {
    auto e = win_error();
    CloseHandle(h);
    return e;
  }
  if (!CloseHandle(h)) return win_error();
  return {};
}

Status rename_replace(const std::string& from, const std::string& to) {
  auto f = wide(from), t = wide(to);
  if (!f || !t) return fail(ErrorKind::invalid_data);
  if (!MoveFileExW(f->c_str(), t->c_str(), MOVEFILE_REPLACE_EXISTING)) return win_error();
  return {};
}

Result<std::string> read_whole_file(const std::string& path) {
  auto w = wide(path);
  if (!w) return fail(ErrorKind::invalid_data);
  HANDLE h = CreateFileW(w->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win_error();
  std::string out;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      auto e = win_error();
      CloseHandle(h);
      return e;
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

Status remove_file(const std::string& path) {
  auto w = wide(path);
  if (!w) return fail(ErrorKind::invalid_data);
  if (!DeleteFileW(w->c_str())) return win_error();
  return {};
}

Result<std::string> current_executable_path() {
  std::vector<wchar_t> buf(32768);
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return win_error();
  auto s = narrow(buf.data(), n);
  if (!s) return fail(ErrorKind::invalid_data);
  return *s;
}

}  // namespace kv
