#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/fs.h"
#include "base/unique.h"

namespace kv {

namespace {
struct FdTraits {
  using value_type = int;
  static int invalid() { return -1; }
  static void close(int fd) { ::close(fd); }
};
using UniqueFd = Unique<FdTraits>;

unexpected<Error> errno_error() {
  int e = errno;
  return fail(e == ENOENT ? ErrorKind::not_found : ErrorKind::system, e);
}

// Owned by this user and writable by nobody else: what ssh asks of the files it trusts.
bool is_private(const struct stat& st) {
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A name directly in the folder: no separator, not "." or "..".
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}
}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

bool is_absolute_path(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string path_join(std::string_view dir, std::string_view name) {
  std::string s(dir);
  if (!s.empty() && s.back() != '/') s += '/';
  s += name;
  return s;
}

Status create_directories(const std::string& path) {
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errno_error();
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno_error();
  if (!S_ISDIR(st.st_mode)) return fail(ErrorKind::system, ENOTDIR);
  return {};
}

Result<PrivateFolder> PrivateFolder::open(const std::string& path) {
  if (auto r = create_directories(path); !r) return fail(r.error());
  // O_NOFOLLOW: a link in the folder's own place is refused (ELOOP), not followed.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno_error();
  if (!S_ISDIR(st.st_mode) || !is_private(st)) return fail(ErrorKind::system, EPERM);
  return PrivateFolder(path, fd.release());
}

PrivateFolder::PrivateFolder(PrivateFolder&& o) noexcept
    : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(o.path_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

PrivateFolder::~PrivateFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Status PrivateFolder::write_new_file(std::string_view name, std::string_view data) const {
  if (!is_plain_name(name)) return fail(ErrorKind::invalid_data);
  const std::string n(name);
  UniqueFd fd(::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return errno_error();
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(fd.get(), data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno_error();
    done += static_cast<std::size_t>(w);
  }
  if (::close(fd.release()) != 0) return errno_error();
  return {};
}

Status PrivateFolder::rename_replace(std::string_view from, std::string_view to) const {
  if (!is_plain_name(from) || !is_plain_name(to)) return fail(ErrorKind::invalid_data);
  const std::string f(from), t(to);
  if (::renameat(fd_, f.c_str(), fd_, t.c_str()) == 0) return {};
  // An empty folder left in the file's place is removed and replaced; one with anything in it
  // (ENOTEMPTY) is left alone.
  if (errno != EISDIR || ::unlinkat(fd_, t.c_str(), AT_REMOVEDIR) != 0 ||
      ::renameat(fd_, f.c_str(), fd_, t.c_str()) != 0)
    return errno_error();
  return {};
}

Status PrivateFolder::remove_file(std::string_view name) const {
  if (!is_plain_name(name)) return fail(ErrorKind::invalid_data);
  if (::unlinkat(fd_, std::string(name).c_str(), 0) != 0) return errno_error();
  return {};
}

Result<std::string> PrivateFolder::read_small_file(std::string_view name, std::size_t limit) const {
  if (!is_plain_name(name)) return fail(ErrorKind::invalid_data);
  // O_NONBLOCK: opening a FIFO or a device must not wait for a writer; the type check below then
  // refuses it before anything is read.
  const UniqueFd fd(
      ::openat(fd_, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return errno == ELOOP ? fail(ErrorKind::invalid_data, ELOOP) : errno_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno_error();
  if (!S_ISREG(st.st_mode) || !is_private(st) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > limit)
    return fail(ErrorKind::invalid_data);
  // The size is checked again while reading: the file may grow after fstat.
  std::string out(limit + 1, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return fail(ErrorKind::invalid_data);
  out.resize(got);
  return out;
}

Status PrivateFolder::append_bounded(std::string_view name, std::string_view old_name, std::string_view line,
                                     const AppendRules& rules) const {
  if (!is_plain_name(name) || !is_plain_name(old_name) || name == old_name)
    return fail(ErrorKind::invalid_data);
  const std::string n(name);
  struct stat st {};
  // O_NONBLOCK: a FIFO must not wait for a reader (and one without a reader fails at once); the
  // checks after the open refuse it, and anything else that is not this user's own regular file.
  // Read access: the last byte tells whether the file ends inside a line.
  const auto open_checked = [&]() -> Result<UniqueFd> {
    UniqueFd fd(::openat(fd_, n.c_str(),
                         O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd) return errno == ELOOP || errno == ENXIO ? fail(ErrorKind::invalid_data, errno) : errno_error();
    if (::fstat(fd.get(), &st) != 0) return errno_error();
    if (!S_ISREG(st.st_mode) || !is_private(st) || st.st_nlink != 1 || st.st_size < 0)
      return fail(ErrorKind::invalid_data);
    return fd;
  };
  auto fd = open_checked();
  if (!fd) return fail(fd.error());
  const std::uint64_t need = std::max<std::uint64_t>(line.size(), rules.room);
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) + need > rules.bound) {
    fd->reset();
    if (::renameat(fd_, n.c_str(), fd_, std::string(old_name).c_str()) != 0) return errno_error();
    fd = open_checked();
    if (!fd) return fail(fd.error());
    if (static_cast<std::uint64_t>(st.st_size) + line.size() > rules.bound)
      return fail(ErrorKind::invalid_data);
  }
  const off_t before = st.st_size;
  std::string data;
  if (before == 0) {
    data = rules.header;
  } else {
    char last = '\n';
    ssize_t r;
    do {
      r = ::pread(fd->get(), &last, 1, before - 1);
    } while (r < 0 && errno == EINTR);
    if (r != 1) return r < 0 ? errno_error() : fail(ErrorKind::end_of_input);
    // A file that holds only its header has no line to end.
    const bool only_header =
        static_cast<std::uint64_t>(before) == rules.header.size() && last == rules.header.back();
    if (last != '\n' && !only_header) data = "\n";
  }
  data += line;
  ssize_t w;
  do {
    w = ::write(fd->get(), data.data(), data.size());
  } while (w < 0 && errno == EINTR);
  if (w < 0 || static_cast<std::size_t>(w) != data.size()) {
    const Error e{w < 0 ? ErrorKind::system : ErrorKind::end_of_input, w < 0 ? errno : 0};
    (void)::ftruncate(fd->get(), before);
    return fail(e);
  }
  return {};
}

Result<std::string> current_executable_path() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return errno_error();
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace kv
