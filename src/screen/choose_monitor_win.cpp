// The assisted person's choice of monitor, asked through the person's desk: its boxes have no owner
// and block only the screen thread. The walk itself is portable (screen_window.h).
#include "screen/screen_win.h"
#include "screen/screen_window.h"

namespace kv::win32 {

namespace {

class BoxQuestions final : public MonitorQuestions {
 public:
  explicit BoxQuestions(PersonDesk& person) : person_(person) {}
  std::vector<MonitorInfo> enumerate_monitors() override { return win32::enumerate_monitors(); }
  MonitorAnswer ask_monitor(const std::string& text) override { return person_.ask_monitor(text); }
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
