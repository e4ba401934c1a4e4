// A stand-in for the GUI instance in system tests: a real session controller serving local
// control, without the panel. Prints "READY" once the session file is written, and stops (removing
// the file) when its standard input ends. Every command it serves is also printed as
// "CMD {text}". `--relay a.b.c.d:port` points relay invites at a test relay; `--windows-desk`
// answers the other computer's requests with the real Win32 desk (sample, message boxes). The
// input line "STATS" prints "STATS {pid} {threads} {handles} {memory KiB} {node threads} {heap KiB}":
// the process's own figures, for the fault and soak scripts.
#include <cstdio>
#include <memory>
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

int main(int argc, char** argv) {
  kv::RefusingDesk refusing;
  kv::Desk* desk = &refusing;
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
    } else {
      std::fprintf(stderr, "local_host: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // The program's journal, where the program keeps it, so the system tests read it back.
  std::unique_ptr<kv::FileJournal> journal;
  if (auto folder = kv::local_session_folder()) journal = std::make_unique<kv::FileJournal>(folder->path());
  kv::PeerNode node(*desk, kv::system_clock(), {}, nullptr, journal ? *journal : kv::null_journal());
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
    }
  }
  (*server)->stop_and_remove_file();
  return 0;
}
