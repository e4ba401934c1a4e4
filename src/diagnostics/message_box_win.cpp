// The program's two message boxes. Both have no owner window, so an open box never blocks the
// panel; the caller's thread waits until the user answers.
#include <windows.h>

#include "base/win_text_win.h"
#include "diagnostics/diagnostics_win.h"

namespace kv::win32 {

Consent remote_consent(const std::string& text) {
  // A question that cannot be shown as written is not asked, and so not agreed to.
  const std::optional<std::wstring> w = to_wide(text);
  if (!w) return Consent::not_asked;
  const int answer = MessageBoxW(nullptr, w->c_str(), L"Kestrovaline \u00B7 Richiesta remota",
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND);
  return yes_no_answer(answer);
}

bool ask_remote_consent(const std::string& text) { return remote_consent(text) == Consent::given; }

Consent yes_no_answer(int message_box_result) {
  if (message_box_result == 0) return Consent::not_asked;  // the box could not be shown
  return message_box_result == IDYES ? Consent::given : Consent::refused;
}

void show_warning(const std::string& text) {
  // A warning must still be seen if its text is damaged: invalid bytes become U+FFFD.
  MessageBoxW(nullptr, to_wide_lossy(text).c_str(), L"Kestrovaline", MB_ICONWARNING | MB_OK);
}

}  // namespace kv::win32
