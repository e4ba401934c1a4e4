// The Win32 operations behind the person and system roles of the Windows desk (app/desk_win.h),
// also called directly by Windows-only code that has no desk at hand (panel, start-up).
// Windows build only.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "desk/person_desk.h"
#include "desk/system_desk.h"
#include "desk/system_sample.h"

namespace kv::win32 {

SystemSample take_sample();
std::uint32_t query_spooler_state();
std::optional<PowerStatus> power_status();
// The remote-consent box (no owner, No the default, brought to the foreground): given only for an
// explicit Yes, not_asked when the text is not valid UTF-8 or the box could not be shown.
Consent remote_consent(const std::string& text);
// True only for an explicit Yes.
bool ask_remote_consent(const std::string& text);
// What a Yes/No box's MessageBoxW result means: 0 (no box) not_asked, IDYES given, else refused.
Consent yes_no_answer(int message_box_result);
void show_warning(const std::string& text);
std::string start_print_spooler();

}  // namespace kv::win32
