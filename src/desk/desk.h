// The desk: everything the portable protocol code needs from the local computer and its user, in
// three roles (person_desk.h, system_desk.h, screen_desk.h). Protocol code is handed a Desk, or
// only the role it uses, and never calls the system itself; the Windows build passes the desk that
// app/ wires up, tests pass a fake that answers from a script.
#pragma once
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desk/person_desk.h"
#include "desk/screen_desk.h"
#include "desk/system_desk.h"
#include "words/words.h"

namespace kv {

// Implementations must allow calls from several threads.
class Desk : public PersonDesk, public SystemDesk, public ScreenDesk {};

// A desk with nobody at it and no screen: no question can be asked, nothing can be read, no
// input goes in and a screen session ends at once as unavailable. For processes that serve
// commands without a user interface.
class RefusingDesk final : public Desk {
 public:
  Consent ask_remote_consent(const std::string&) override { return Consent::not_asked; }
  MonitorAnswer ask_monitor(const std::string&) override { return MonitorAnswer::not_asked; }
  Consent ask_browser_share(const std::string&, std::uintptr_t) override { return Consent::not_asked; }
  Consent ask_transfer(const std::string&, std::int64_t) override { return Consent::not_asked; }
  Consent confirm_send(const std::string&, std::uintptr_t) override { return Consent::not_asked; }
  PickedFile pick_file(const std::string&, std::uintptr_t) override { return {}; }
  void show_warning(const std::string&) override {}
  SystemSample take_sample() override { return {}; }
  std::uint32_t query_spooler_state() override { return spooler_unreadable; }
  std::optional<PowerStatus> power_status() override { return std::nullopt; }
  std::string start_print_spooler() override { return std::string(words::not_confirmed); }
  std::vector<MonitorInfo> enumerate_monitors() override { return {}; }
  InputSent send_input(std::span<const InputRecord>) override { return InputSent::refused; }
  ThreadStart start_screen_thread(std::shared_ptr<ScreenSession>) override { return ThreadStart::refused; }
};

}  // namespace kv
