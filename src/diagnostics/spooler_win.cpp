// The Win32 operations under start_print_spooler.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "base/utf8.h"
#include "diagnostics/desk.h"
#include "diagnostics/spooler.h"

namespace kv::win32 {

namespace {

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

class Win32SpoolerOps final : public SpoolerOps {
 public:
  Result<std::string> system_directory() override {
    wchar_t buf[512];
    const UINT len = GetSystemDirectoryW(buf, 512);
    if (len < 1 || len > 511) return fail(ErrorKind::not_found, static_cast<int>(GetLastError()));
    std::optional<std::string> text =
        utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), len));
    if (!text) return fail(ErrorKind::invalid_data);
    return *text;
  }

  std::uint32_t query_spooler_state() override { return win32::query_spooler_state(); }

  std::int64_t shell_execute_runas(const std::string& file, const std::string& params,
                                   const std::string& dir) override {
    std::optional<std::u16string> f = utf8_to_utf16(file), p = utf8_to_utf16(params), d = utf8_to_utf16(dir);
    if (!f || !p || !d) return 0;  // cannot happen for text that came from UTF-16; counts as a failure
    HINSTANCE r = ShellExecuteW(nullptr, L"runas", wide(*f), wide(*p), wide(*d), SW_SHOWNORMAL);
    return static_cast<std::int64_t>(reinterpret_cast<INT_PTR>(r));
  }

  void sleep_ms(std::uint32_t ms) override { Sleep(ms); }
};

}  // namespace

std::string start_print_spooler() {
  Win32SpoolerOps ops;
  return kv::start_print_spooler(ops);
}

}  // namespace kv::win32
