// A desk for tests: answers questions from a script, returns a fixed sample and power status,
// a scripted sequence of spooler states, and records what the code under test asked of it.
//
//   kvtest::FakeDesk desk;
//   desk.answers = {true};                     // first question Yes; questions beyond the script: No
//   desk.power = kv::PowerStatus{0, 1, 57};
//   EXPECT_EQ(kv::answer_remote_request(desk, "POWER", [] { return true; }), "BATTERY 57");
//   EXPECT_EQ(desk.questions.size(), 1u);
//
// start_print_spooler() runs the real spooler logic over this desk's own SpoolerOps, so the
// spooler states, the launch result and the sleeps are scripted and recorded here too.
//
// The screen side: enumerate_monitors returns `monitors`, send_input records each call and answers
// `accept_input`, and start_screen_thread records the session and, when `screen_thread` is set,
// runs it on a thread of the desk's own (joined when the desk goes away, so the body must end once
// its session is closed: a node's destructor closes it).
//
// Thread safety: every override takes `mu`, so the desk may be used from an answer thread while the
// test thread waits; read the records after joining that thread, or under `mu`. on_ask runs while a
// question is "open" (after it is recorded, before it is answered) and without `mu` held, so it may
// end a session or wait for the test.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desk/desk.h"
#include "diagnostics/spooler.h"
#include "screen/input.h"
#include "screen/screen.h"

namespace kvtest {

class FakeDesk final : public kv::Desk, public kv::SpoolerOps {
 public:
  struct ShellCall {
    std::string file, params, dir;
  };

  std::mutex mu;

  // Script.
  std::deque<bool> answers;                        // consumed one per question; empty → No
  std::function<void(const std::string&)> on_ask;  // called with each question while it is open
  kv::SystemSample sample;                         // returned by every take_sample()
  std::optional<kv::PowerStatus> power = kv::PowerStatus{1, 128, 255};  // mains, no battery
  std::deque<std::uint32_t> spooler_states;  // consumed one per query; the last one repeats; empty → 0
  kv::Result<std::string> system_dir = std::string("C:\\Windows\\system32");
  std::int64_t shell_result = 42;  // > 32: launched
  std::vector<kv::MonitorInfo> monitors;
  bool accept_input = true;
  std::function<void(std::shared_ptr<kv::ScreenSession>)> screen_thread;

  // Records.
  std::vector<std::string> questions;
  std::vector<std::string> warnings;
  int samples_taken = 0;
  int power_reads = 0;
  int spooler_queries = 0;
  std::vector<ShellCall> shell_calls;
  std::vector<std::uint32_t> sleeps_ms;
  std::vector<std::vector<kv::InputRecord>> inputs;  // one entry per send_input call
  std::vector<std::shared_ptr<kv::ScreenSession>> screen_sessions;

  FakeDesk() = default;
  FakeDesk(const FakeDesk&) = delete;
  FakeDesk& operator=(const FakeDesk&) = delete;
  ~FakeDesk() override {
    std::vector<std::thread> threads;
    {
      std::scoped_lock l(mu);
      threads.swap(screen_threads_);
    }
    for (auto& t : threads) t.join();
  }

  kv::Consent ask_remote_consent(const std::string& text) override {
    {
      std::scoped_lock l(mu);
      questions.push_back(text);
    }
    if (on_ask) on_ask(text);
    std::scoped_lock l(mu);
    if (answers.empty()) return kv::Consent::refused;
    bool yes = answers.front();
    answers.pop_front();
    return yes ? kv::Consent::given : kv::Consent::refused;
  }
  // The same script: Yes, or No; a question beyond the script is Cancel.
  kv::MonitorAnswer ask_monitor(const std::string& text) override {
    {
      std::scoped_lock l(mu);
      if (answers.empty()) {
        questions.push_back(text);
        return kv::MonitorAnswer::cancel;
      }
    }
    return ask_remote_consent(text) == kv::Consent::given ? kv::MonitorAnswer::yes : kv::MonitorAnswer::no;
  }
  kv::Consent ask_browser_share(const std::string& text, std::uintptr_t) override {
    return ask_remote_consent(text);
  }
  // Transfers ask the person of FakeTransferDesk in the tests; this desk records and refuses them.
  kv::Consent ask_transfer(const std::string& text, std::int64_t) override {
    std::scoped_lock l(mu);
    questions.push_back(text);
    return kv::Consent::not_asked;
  }
  kv::Consent confirm_send(const std::string& text, std::uintptr_t) override {
    std::scoped_lock l(mu);
    questions.push_back(text);
    return kv::Consent::not_asked;
  }
  kv::PickedFile pick_file(const std::string& title, std::uintptr_t) override {
    std::scoped_lock l(mu);
    questions.push_back(title);
    return {};
  }
  void show_warning(const std::string& text) override {
    std::scoped_lock l(mu);
    warnings.push_back(text);
  }
  kv::SystemSample take_sample() override {
    std::scoped_lock l(mu);
    ++samples_taken;
    return sample;
  }
  std::uint32_t query_spooler_state() override {
    std::scoped_lock l(mu);
    ++spooler_queries;
    if (spooler_states.empty()) return 0;
    std::uint32_t s = spooler_states.front();
    if (spooler_states.size() > 1) spooler_states.pop_front();
    return s;
  }
  std::optional<kv::PowerStatus> power_status() override {
    std::scoped_lock l(mu);
    ++power_reads;
    return power;
  }
  std::string start_print_spooler() override { return kv::start_print_spooler(*this); }

  std::vector<kv::MonitorInfo> enumerate_monitors() override {
    std::scoped_lock l(mu);
    return monitors;
  }
  kv::InputSent send_input(std::span<const kv::InputRecord> records) override {
    std::scoped_lock l(mu);
    inputs.emplace_back(records.begin(), records.end());
    return accept_input ? kv::InputSent::all : kv::InputSent::refused;
  }
  kv::ThreadStart start_screen_thread(std::shared_ptr<kv::ScreenSession> session) override {
    std::scoped_lock l(mu);
    screen_sessions.push_back(session);
    if (screen_thread) screen_threads_.emplace_back([body = screen_thread, session] { body(session); });
    return kv::ThreadStart::started;
  }

  // SpoolerOps.
  kv::Result<std::string> system_directory() override {
    std::scoped_lock l(mu);
    return system_dir;
  }
  std::int64_t shell_execute_runas(const std::string& file, const std::string& params,
                                   const std::string& dir) override {
    std::scoped_lock l(mu);
    shell_calls.push_back({file, params, dir});
    return shell_result;
  }
  void sleep_ms(std::uint32_t ms) override {
    std::scoped_lock l(mu);
    sleeps_ms.push_back(ms);
  }

 private:
  std::vector<std::thread> screen_threads_;  // guarded by mu
};

}  // namespace kvtest
