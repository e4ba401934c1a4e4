// The Win32 operations under start_print_spooler.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "base/win_text_win.h"
#include "diagnostics/diagnostics_win.h"
#include "diagnostics/spooler.h"

namespace kv::win32 {

namespace {

// Binds the four operations to Win32 calls and holds no state, so an instance can live on the
// stack for a single run. Text is UTF-8 on the caller's side and UTF-16 on the system's, and is
// converted in both directions here.
class Win32SpoolerOps final : public SpoolerOps {
 public:
  Result<std::string> system_directory() override {
    wchar_t buf[512];
    const UINT len = GetSystemDirectoryW(buf, 512);
    // On success the length excludes the terminator, so 511 is the most that fits. 0 means the
    // call failed, and a larger value is the buffer size it wanted, with no usable text in buf.
    if (len < 1 || len > 511) return fail(ErrorKind::not_found, static_cast<int>(GetLastError()));
    const std::optional<std::string> text = from_wide(std::wstring_view(buf, len));
    if (!text) return fail(ErrorKind::invalid_data);
    return *text;
  }

  // The qualifier matters: the bare name would find this member and recurse without end.
  std::uint32_t query_spooler_state() override { return win32::query_spooler_state(); }

  std::int64_t shell_execute_runas(const std::string& file, const std::string& params,
                                   const std::string& dir) override {
    const std::optional<std::wstring> f = to_wide(file), p = to_wide(params), d = to_wide(dir);
    if (!f || !p || !d) return 0;  // cannot happen for text that came from UTF-16; counts as a failure
    HINSTANCE r = ShellExecuteW(nullptr, L"runas", f->c_str(), p->c_str(), d->c_str(), SW_SHOWNORMAL);
    // The returned HINSTANCE is a status number in pointer form, so it goes through a
    // pointer-sized integer and is compared with 32, not used as a handle.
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
