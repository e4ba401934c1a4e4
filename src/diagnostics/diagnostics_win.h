// The Win32 operations behind the person and system roles of the Windows desk (app/desk_win.h),
// also called directly by Windows-only code that has no desk at hand (panel, start-up).
// Windows build only.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "desk/system_desk.h"
#include "desk/system_sample.h"

namespace kv::win32 {

SystemSample take_sample();
std::uint32_t query_spooler_state();
std::optional<PowerStatus> power_status();
// True only for an explicit Yes.
bool ask_remote_consent(const std::string& text);
void show_warning(const std::string& text);
std::string start_print_spooler();

}  // namespace kv::win32
