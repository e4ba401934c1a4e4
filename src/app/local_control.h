// Local control: another process of this executable on the same computer drives the running
// instance. The instance listens on an ephemeral loopback port and publishes the port and a fresh
// key in a session file in the user's own profile; one command and one reply per connection, over
// the same Noise channel as the peer link with its own prologue.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/fs.h"
#include "base/net.h"
#include "channel/invite.h"
#include "peer/thread_group.h"

namespace kv {

constexpr std::string_view local_folder_name = "Kestrovaline";
constexpr std::string_view local_session_file_name = "local-v1.session";
constexpr std::size_t pair_local_line_max = 180;
// The session file is under a hundred bytes; a client reads no more than this.
constexpr std::size_t local_session_file_max = 1024;
// Connections served at once, each under its own deadlines, so that clients which connect and say
// nothing cannot keep the others out. Further clients wait in the listen queue.
constexpr std::size_t local_connections_max = 8;

// %LOCALAPPDATA%\Kestrovaline, created when missing and checked (see PrivateFolder). Fails when
// LOCALAPPDATA is unset or not absolute, or the folder is not this user's own.
Result<PrivateFolder> local_session_folder();
// %LOCALAPPDATA%\Kestrovaline\local-v1.session, with the folder as above.
Result<std::string> local_session_file_path();

using CommandHandler = std::function<std::string(const std::string& command)>;

class LocalControlServer {
 public:
  // Binds 127.0.0.1:0, makes the key, writes the session file atomically and starts the server
  // thread, which passes each command to `handler` (the session controller's run_command), one
  // command at a time.
  static Result<std::unique_ptr<LocalControlServer>> start(CommandHandler handler);
  ~LocalControlServer();

  const std::string& session_file() const { return path_; }
  std::uint16_t port() const { return invite_.addr.port; }
  // Stops the thread and removes the session file (failure to remove is ignored).
  void stop_and_remove_file();

 private:
  LocalControlServer() = default;
  void serve();
  void serve_one(TcpStream conn);

  void stop();

  std::optional<PrivateFolder> folder_;
  std::string path_;
  InviteCode invite_;
  TcpListener listener_;
  std::mutex handler_mu_;   // held while the handler runs: commands never overlap
  CommandHandler handler_;  // called only under handler_mu_
  std::atomic<bool> stopping_{false};
  ThreadGroup connections_;  // one thread per connection being served
  std::thread thread_;       // the accept loop
};

// Opens one connection to the running instance, sends `command`, returns its reply.
Result<std::string> send_local_command(std::string_view command);

// Whether --pair-local forwards this (already trimmed) line.
bool pair_local_accepts(std::string_view command);

// The --pair-local mode: one line in (at most 180 bytes), one reply line out; refused input
// prints nothing. Returns the process exit status.
int run_pair_local(const std::function<std::string()>& read_line,
                   const std::function<void(std::string_view)>& write);

}  // namespace kv
