#include "app/local_control.h"

#include "base/fs.h"
#include "base/hex.h"
#include "base/random.h"
#include "base/utf8.h"
#include "channel/channel.h"
#include "words/words.h"

namespace kv {

namespace {
constexpr Millis accept_poll{200};  // how quickly stop() is noticed
constexpr Millis connection_slot_poll{20};
constexpr Millis connect_timeout_local{5000};
}  // namespace

Result<PrivateFolder> local_session_folder() {
  auto base = get_env("LOCALAPPDATA");
  if (!base || !is_absolute_path(*base)) return fail(ErrorKind::not_found);
  return PrivateFolder::open(path_join(*base, local_folder_name));
}

Result<std::string> local_session_file_path() {
  auto folder = local_session_folder();
  if (!folder) return fail(folder.error());
  return path_join(folder->path(), local_session_file_name);
}

Result<std::unique_ptr<LocalControlServer>> LocalControlServer::start(CommandHandler handler) {
  auto folder = local_session_folder();
  if (!folder) return fail(folder.error());
  auto listener = TcpListener::bind(SocketAddrV4{{127, 0, 0, 1}, 0});
  if (!listener) return fail(listener.error());
  auto bound = listener->local_addr();
  if (!bound) return fail(bound.error());

  std::unique_ptr<LocalControlServer> s(new LocalControlServer());
  s->path_ = path_join(folder->path(), local_session_file_name);
  s->folder_ = std::move(*folder);
  s->invite_ = new_direct_invite({127, 0, 0, 1}, bound->port);
  s->listener_ = std::move(*listener);
  s->handler_ = std::move(handler);

  // Write under a fresh random name in the same folder, then rename over the old file, so a
  // reader never sees a half-written file and a stale one from a crashed instance is replaced.
  std::array<std::uint8_t, 16> tmp_name{};
  random_bytes(tmp_name);
  const std::string tmp = to_hex(tmp_name);
  if (auto r = s->folder_->write_new_file(tmp, format_invite(s->invite_)); !r) return fail(r.error());
  if (auto r = s->folder_->rename_replace(tmp, local_session_file_name); !r) {
    (void)s->folder_->remove_file(tmp);
    return fail(r.error());
  }
  try {
    s->thread_ = std::thread([p = s.get()] { p->serve(); });
  } catch (...) {
    fatal("the local control thread could not start");
  }
  return s;
}

LocalControlServer::~LocalControlServer() { stop(); }

void LocalControlServer::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  // Each connection ends within its own frame deadlines.
  connections_.join_all();
}

void LocalControlServer::stop_and_remove_file() {
  stop();
  if (folder_) (void)folder_->remove_file(local_session_file_name);
}

void LocalControlServer::serve() {
  while (!stopping_) {
    // At the cap, the next client waits in the listen queue until a connection ends.
    if (connections_.running() >= local_connections_max) {
      std::this_thread::sleep_for(connection_slot_poll);
      continue;
    }
    auto conn = listener_.accept_within(accept_poll);
    if (!conn) continue;  // nobody came, or an accept error: keep serving
    // std::function needs a copyable callable; the stream is moved in through a shared holder.
    auto holder = std::make_shared<TcpStream>(std::move(*conn));
    connections_.start([this, holder] { serve_one(std::move(*holder)); });
  }
}

void LocalControlServer::serve_one(TcpStream conn) {
  // Every failure here only drops this connection; the 4-second frame deadlines bound each wait.
  auto ch = SecureChannel::open(std::move(conn), invite_, false, prologue_local);
  if (!ch) return;
  auto command = ch->receive_text();
  if (!command) return;
  std::string reply;
  {
    std::scoped_lock l(handler_mu_);
    reply = handler_(*command);
  }
  if (reply.size() > text_max) return;
  (void)ch->send_text(reply);
}

Result<std::string> send_local_command(std::string_view command) {
  auto folder = local_session_folder();
  if (!folder) return fail(folder.error());
  auto text = folder->read_small_file(local_session_file_name, local_session_file_max);
  if (!text) return fail(text.error());
  auto invite = parse_invite(*text);
  if (!invite) return fail(ErrorKind::invalid_data);
  // The file could have been planted; never let it send our command anywhere but this machine.
  if (invite->relay_room || invite->addr.ip[0] != 127) return fail(ErrorKind::invalid_data);
  auto s = TcpStream::connect(invite->addr, connect_timeout_local);
  if (!s) return fail(s.error());
  auto ch = SecureChannel::open(std::move(*s), *invite, true, prologue_local);
  if (!ch) return fail(ch.error());
  if (command.size() > text_max) return fail(ErrorKind::invalid_data);
  if (auto r = ch->send_text(command); !r) return fail(r.error());
  return ch->receive_text();
}

bool pair_local_accepts(std::string_view c) { return word_in(c, word_pair_local); }

int run_pair_local(const std::function<std::string()>& read_line,
                   const std::function<void(std::string_view)>& write) {
  std::string line = read_line();
  if (line.size() > pair_local_line_max) line.resize(pair_local_line_max);
  std::string_view command = trim_ascii(line);
  if (!is_valid_utf8(command) || !pair_local_accepts(command)) return 0;
  auto reply = send_local_command(command);
  std::string out = reply ? *reply : std::string(words::offline);
  out += '\n';
  write(out);
  return 0;
}

}  // namespace kv
