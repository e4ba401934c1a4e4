#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "desktop/handover.h"

namespace kv {
namespace {

constexpr DWORD image_path_units = 32768;

std::optional<std::string> process_image_path(HANDLE process) {
  std::vector<wchar_t> buf(image_path_units);
  DWORD size = image_path_units;
  if (!QueryFullProcessImageNameW(process, 0, buf.data(), &size)) return std::nullopt;
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf.data()), size));
}

// The image path of the process that owns `window`, or nothing.
std::optional<std::string> window_image_path(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == 0) return std::nullopt;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::nullopt;
  auto path = process_image_path(process);
  CloseHandle(process);
  return path;
}

std::u16string wide(std::string_view s) { return utf8_to_utf16(s).value_or(std::u16string()); }

}  // namespace

std::optional<SystemSample> fetch_shared_sample() {
  const std::u16string cls = wide(panel_window_class);
  const std::u16string title = wide(panel_window_title);
  HWND window = FindWindowW(reinterpret_cast<const wchar_t*>(cls.c_str()),
                            reinterpret_cast<const wchar_t*>(title.c_str()));
  if (!window) return std::nullopt;

  // Only a panel started from this same executable is asked: any program can register the class.
  const auto panel_path = window_image_path(window);
  if (!panel_path) return std::nullopt;
  const auto own_path = process_image_path(GetCurrentProcess());
  if (!own_path || !same_executable_path(*panel_path, *own_path)) return std::nullopt;

  return collect_shared_sample(
      [window](std::uint64_t index, std::int64_t token) -> std::optional<std::int64_t> {
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(window, handover_message, static_cast<WPARAM>(index),
                                 static_cast<LPARAM>(token), SMTO_ABORTIFHUNG, handover_timeout_ms, &result))
          return std::nullopt;  // failed, hung or timed out
        // The window procedure's LRESULT: pointer-sized and signed.
        return static_cast<std::int64_t>(static_cast<LRESULT>(result));
      });
}

}  // namespace kv
