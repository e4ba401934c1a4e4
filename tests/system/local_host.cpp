// A stand-in for the GUI instance in system tests: a real session controller serving local
// control, without the panel. Prints "READY" once the session file is written, and stops (removing
// the file) when its standard input ends. Every command it serves is also printed as
// "CMD {text}". `--relay a.b.c.d:port` points relay invites at a test relay; `--windows-desk`
// answers the other computer's requests with the real Win32 desk (sample, message boxes);
// `--away-desk` leaves every question open until the input line "ANSWER yes" or "ANSWER no". The
// input line "STATS" prints "STATS {pid} {threads} {handles} {memory KiB} {node threads} {heap KiB}":
// the process's own figures, for the fault and soak scripts. "LATER {seconds}" moves the host's
// clock on, so that a limit of minutes is reached in seconds while the link keeps running, and
// prints "LATER {seconds ahead in all}".
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "app/console.h"
#include "app/local_control.h"
#include "base/clock.h"
#include "base/journal_file.h"
#include "channel/invite.h"
#include "desk/desk.h"
#include "host_desk.h"
#include "host_stats.h"
#include "peer/peer.h"
#include "peer/session_journal.h"

namespace {

// The real clock plus what "LATER" lines added. Steps of a few seconds, each followed by the
// keep-alives of both computers, stay inside the session's silence limit.
class LaterClock final : public kv::Clock {
 public:
  kv::Instant now() override { return kv::system_clock().now() + std::chrono::seconds(ahead_.load()); }
  void sleep_for(kv::Duration d) override { kv::system_clock().sleep_for(d); }
  std::int64_t move_on(std::int64_t seconds) { return ahead_ += seconds; }

 private:
  std::atomic<std::int64_t> ahead_{0};
};

// A person who is away: each question waits for an answer line; the end of input is a No for
// every question still open, so the node's threads can be joined. Nothing else is available.
class AwayDesk final : public kv::Desk {
 public:
  kv::Consent ask_remote_consent(const std::string&) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return closed_ || !answers_.empty(); });
    if (answers_.empty()) return kv::Consent::refused;
    const kv::Consent c = answers_.front();
    answers_.pop_front();
    return c;
  }
  void answer(kv::Consent c) {
    std::scoped_lock lock(mu_);
    answers_.push_back(c);
    cv_.notify_all();
  }
  void close() {
    std::scoped_lock lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  kv::MonitorAnswer ask_monitor(const std::string& text) override { return none_.ask_monitor(text); }
  kv::Consent ask_browser_share(const std::string& text, std::uintptr_t owner) override {
    return none_.ask_browser_share(text, owner);
  }
  kv::Consent ask_transfer(const std::string& text, std::int64_t timeout_s) override {
    return none_.ask_transfer(text, timeout_s);
  }
  kv::Consent confirm_send(const std::string& text, std::uintptr_t owner) override {
    return none_.confirm_send(text, owner);
  }
  kv::PickedFile pick_file(const std::string& title, std::uintptr_t owner) override {
    return none_.pick_file(title, owner);
  }
  void show_warning(const std::string& text) override { none_.show_warning(text); }
  kv::SystemSample take_sample() override { return none_.take_sample(); }
  std::uint32_t query_spooler_state() override { return none_.query_spooler_state(); }
  std::optional<kv::PowerStatus> power_status() override { return none_.power_status(); }
  std::string start_print_spooler() override { return none_.start_print_spooler(); }
  std::vector<kv::MonitorInfo> enumerate_monitors() override { return none_.enumerate_monitors(); }
  kv::InputSent send_input(std::span<const kv::InputRecord> r) override { return none_.send_input(r); }
  kv::ThreadStart start_screen_thread(std::shared_ptr<kv::ScreenSession> s) override {
    return none_.start_screen_thread(std::move(s));
  }

 private:
  kv::RefusingDesk none_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<kv::Consent> answers_;  // guarded by mu_
  bool closed_ = false;              // guarded by mu_
};

}  // namespace

int main(int argc, char** argv) {
  kv::RefusingDesk refusing;
  AwayDesk away;
  LaterClock clock;
  kv::Desk* desk = &refusing;
  std::unique_ptr<kv::transfer::TransferDesk> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--relay" && i + 1 < argc) {
      auto relay = kv::SocketAddrV4::parse(argv[++i]);
      if (!relay) {
        std::fprintf(stderr, "local_host: bad relay address\n");
        return 2;
      }
      kv::override_default_relay_endpoint_for_tests(relay);
    } else if (a == "--windows-desk" && real_desk()) {
      desk = real_desk();
    } else if (a == "--files" && i + 1 < argc) {
      // Received files go to {folder}\Kestrovaline; the questions are the real boxes.
      files = real_transfer_desk(argv[++i]);
      if (!files) {
        std::fprintf(stderr, "local_host: --files needs the Windows build\n");
        return 2;
      }
    } else if (a == "--away-desk") {
      desk = &away;
    } else {
      std::fprintf(stderr, "local_host: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // The program's journal, where the program keeps it, so the system tests read it back.
  std::unique_ptr<kv::FileJournal> journal;
  if (auto folder = kv::local_session_folder()) journal = std::make_unique<kv::FileJournal>(folder->path());
  kv::PeerNode node(*desk, clock, {}, nullptr, journal ? *journal : kv::null_journal());
  if (files) node.set_transfer_desk(*files, *real_desk());  // the questions are the real boxes
  // As the program's start does: one host per profile, so sessions left open are an earlier run's.
  if (journal) kv::close_cut_off_sessions(*journal, node.status());
  auto server = kv::LocalControlServer::start([&](const std::string& c) {
    kv::write_stdout("CMD " + c + "\n");
    return node.run_command(c);
  });
  if (!server) {
    std::fprintf(stderr, "local_host: %s\n", server.error().describe().c_str());
    return 1;
  }
  kv::write_stdout("READY\n");
  for (std::string line; !(line = kv::read_stdin_line(4096)).empty();) {
    if (line.starts_with("STATS")) {
      const ProcessStats s = process_stats();
      kv::write_stdout("STATS " + std::to_string(s.pid) + " " + std::to_string(s.threads) + " " +
                       std::to_string(s.handles) + " " + std::to_string(s.memory_kib) + " " +
                       std::to_string(node.threads_running()) + " " + std::to_string(s.heap_kib) + "\n");
    } else if (line.starts_with("LATER ")) {
      const std::int64_t ahead = clock.move_on(std::strtoll(line.c_str() + 6, nullptr, 10));
      kv::write_stdout("LATER " + std::to_string(ahead) + "\n");
    } else if (line.starts_with("ANSWER ")) {
      away.answer(line.substr(7).starts_with("yes") ? kv::Consent::given : kv::Consent::refused);
    }
  }
  away.close();  // before the node joins the threads that wait on it
  (*server)->stop_and_remove_file();
  return 0;
}
