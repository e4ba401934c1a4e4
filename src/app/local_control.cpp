#include "app/local_control.h"

#include "base/fs.h"
#include "base/hex.h"
#include "base/random.h"
#include "base/utf8.h"
#include "channel/channel.h"
#include "peer/words.h"

namespace kv {

namespace {
constexpr Millis accept_poll{200};  // how quickly stop() is noticed
constexpr Millis connect_timeout_local{5000};
}  // namespace

Result<std::string> local_session_file_path() {
  auto base = get_env("LOCALAPPDATA");
  if (!base || !is_absolute_path(*base)) return fail(ErrorKind::not_found);
  std::string dir = path_join(*base, local_folder_name);
  if (auto r = create_directories(dir); !r) return fail(r.error());
  return path_join(dir, local_session_file_name);
}

Result<std::unique_ptr<LocalControlServer>> LocalControlServer::start(CommandHandler handler) {
  auto path = local_session_file_path();
  if (!path) return fail(path.error());
  auto listener = TcpListener::bind(SocketAddrV4{{127, 0, 0, 1}, 0});
  if (!listener) return fail(listener.error());
  auto bound = listener->local_addr();
  if (!bound) return fail(bound.error());

  std::unique_ptr<LocalControlServer> s(new LocalControlServer());
  s->path_ = *path;
  s->invite_ = new_direct_invite({127, 0, 0, 1}, bound->port);
  s->listener_ = std::move(*listener);
  s->handler_ = std::move(handler);

  // Write under a fresh random name in the same folder, then rename over the old file, so a
  // reader never sees a half-written file and a stale one from a crashed instance is replaced.
  std::array<std::uint8_t, 16> tmp_name{};
  random_bytes(tmp_name);
  std::string dir = s->path_.substr(0, s->path_.size() - local_session_file_name.size());
  std::string tmp = dir + to_hex(tmp_name);
  if (auto r = write_new_private_file(tmp, format_invite(s->invite_)); !r) return fail(r.error());
  if (auto r = rename_replace(tmp, s->path_); !r) {
    (void)remove_file(tmp);
    return fail(r.error());
  }
  try {
    s->thread_ = std::thread([p = s.get()] { p->serve(); });
  } catch (...) {
    fatal("the local control thread could not start");
  }
  return s;
}

LocalControlServer::~LocalControlServer() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void LocalControlServer::stop_and_remove_file() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  (void)remove_file(path_);
}

void LocalControlServer::serve() {
  while (!stopping_) {
    auto conn = listener_.accept_within(accept_poll);
    if (!conn) continue;  // nobody came, or an accept error: keep serving
    serve_one(std::move(*conn));
  }
}

void LocalControlServer::serve_one(TcpStream conn) {
  // Every failure here only drops this connection; the 4-second frame deadlines bound each wait.
  auto ch = SecureChannel::open(std::move(conn), invite_, false, prologue_local);
  if (!ch) return;
  auto command = ch->receive_text();
  if (!command) return;
  std::string reply = handler_(*command);
  if (reply.size() > text_max) return;
  (void)ch->send_text(reply);
}

Result<std::string> send_local_command(std::string_view command) {
  auto path = local_session_file_path();
  if (!path) return fail(path.error());
  auto text = read_whole_file(*path);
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
