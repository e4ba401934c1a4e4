// The assisted person's choice of monitor with the real boxes. The boxes have no owner and block
// only the screen thread; the walk itself is portable (screen_window.h).
#include <windows.h>

#include "base/win_text_win.h"
#include "screen/screen_win.h"
#include "screen/screen_window.h"

namespace kv::win32 {

namespace {

class BoxQuestions final : public MonitorQuestions {
 public:
  explicit BoxQuestions(PersonDesk& person) : person_(person) {}
  std::vector<MonitorInfo> enumerate_monitors() override { return win32::enumerate_monitors(); }
  MonitorAnswer ask_monitor(const std::string& text) override {
    const std::wstring body = to_wide_lossy(text);
    const std::wstring title = to_wide_lossy(monitor_box_title);
    const int answer = MessageBoxW(nullptr, body.c_str(), title.c_str(),
                                   MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3 | MB_SETFOREGROUND);
    return answer == IDYES ? MonitorAnswer::yes : answer == IDNO ? MonitorAnswer::no : MonitorAnswer::cancel;
  }
  bool ask_consent(const std::string& text) override {
    return person_.ask_remote_consent(text) == Consent::given;
  }

 private:
  PersonDesk& person_;
};

}  // namespace

Result<std::optional<MonitorInfo>> choose_monitor(ScreenSession& session, PersonDesk& person) {
  BoxQuestions questions(person);
  return kv::choose_monitor(session, questions);
}

}  // namespace kv::win32
