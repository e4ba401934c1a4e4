// The program's two message boxes. Both have no owner window, so an open box never blocks the
// panel; the caller's thread waits until the user answers.
#include <windows.h>

#include "base/utf8.h"
#include "diagnostics/desk.h"

namespace kv::win32 {

namespace {

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// A warning must still be seen if its text is damaged: invalid bytes become U+FFFD.
std::u16string lossy_utf16(const std::string& text) {
  if (std::optional<std::u16string> w = utf8_to_utf16(text)) return *w;
  std::u16string out;
  for (unsigned char c : text) out.push_back(c < 0x80 ? static_cast<char16_t>(c) : u'\uFFFD');
  return out;
}

}  // namespace

bool ask_remote_consent(const std::string& text) {
  // A question that cannot be shown as written is not asked, and so not agreed to.
  std::optional<std::u16string> w = utf8_to_utf16(text);
  if (!w) return false;
  const int answer = MessageBoxW(nullptr, wide(*w), L"Kestrovaline \u00B7 Richiesta remota",
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND);
  return answer == IDYES;
}

void show_warning(const std::string& text) {
  MessageBoxW(nullptr, wide(lossy_utf16(text)), L"Kestrovaline", MB_ICONWARNING | MB_OK);
}

}  // namespace kv::win32
