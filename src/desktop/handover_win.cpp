#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/handle_win.h"
#include "base/win_text_win.h"
#include "desktop/handover.h"

namespace kv {
namespace {

constexpr DWORD image_path_units = 32768;

std::optional<std::string> process_image_path(HANDLE process) {
  std::vector<wchar_t> buf(image_path_units);
  DWORD size = image_path_units;
  if (!QueryFullProcessImageNameW(process, 0, buf.data(), &size)) return std::nullopt;
  return from_wide(std::wstring_view(buf.data(), size));
}

// The image path of the process that owns `window`, or nothing.
std::optional<std::string> window_image_path(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == 0) return std::nullopt;
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  return process_image_path(process.get());
}

}  // namespace

std::optional<SystemSample> fetch_shared_sample() {
  const std::wstring cls = to_wide_lossy(panel_window_class);
  const std::wstring title = to_wide_lossy(panel_window_title);
  HWND window = FindWindowW(cls.c_str(), title.c_str());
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
