// The real system behind the USB link and the Chrome launch: environment, files, and child
// processes started by full path, never through a search.
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/handle_win.h"
#include "base/win_text_win.h"
#include "desktop/desktop_win.h"
#include "diagnostics/diagnostics_win.h"

namespace kv {
namespace {

// Reads a pipe to its end.
std::string drain(HANDLE pipe) {
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  return out;
}

struct Pipe {
  UniqueHandle read, write;
};

// A pipe whose write end the child inherits.
bool make_pipe(Pipe& p, bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) return false;
  p.read.reset(r);
  p.write.reset(w);
  // Only the child's end is inheritable.
  return SetHandleInformation(child_reads ? w : r, HANDLE_FLAG_INHERIT, 0) != 0;
}

class WindowsToolHost final : public ToolHost {
 public:
  std::optional<std::string> env(std::string_view name) override { return get_env(std::string(name)); }

  bool is_file(const std::string& path) override {
    const auto w = to_wide(path);
    if (!w) return false;
    const DWORD attr = GetFileAttributesW(w->c_str());
    return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
  }

  CapturedRun run_captured(const std::string& program, const std::vector<std::string>& args) override {
    CapturedRun result;
    Pipe in, out, err;
    if (!make_pipe(in, true) || !make_pipe(out, false) || !make_pipe(err, false)) return result;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.read.get();
    si.hStdOutput = out.write.get();
    si.hStdError = err.write.get();
    PROCESS_INFORMATION pi{};
    if (!create(program, args, TRUE, CREATE_NO_WINDOW, si, pi)) return result;
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    // Our copies of the child's ends go, so that the reads end with the child; standard input
    // is empty from the start.
    in = {};
    out.write.reset();
    err.write.reset();
    // Standard error is never read, but drained, so that a chatty child cannot block on it.
    std::thread err_reader([h = err.read.get()] { drain(h); });
    result.standard_output = drain(out.read.get());
    err_reader.join();
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return result;
    result.started = true;
    result.exit_code = code;
    return result;
  }

  bool start_detached(const std::string& program, const std::vector<std::string>& args) override {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!create(program, args, FALSE, 0, si, pi)) return false;
    // The child is not waited for: its handles are closed at once.
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    return true;
  }

  void show_warning(const std::string& text) override { win32::show_warning(text); }

 private:
  static bool create(const std::string& program, const std::vector<std::string>& args, BOOL inherit,
                     DWORD flags, STARTUPINFOW& si, PROCESS_INFORMATION& pi) {
    const auto app = to_wide(program);
    const auto line = to_wide(windows_command_line(program, args));
    if (!app || !line) return false;
    std::wstring mutable_line = *line;  // CreateProcessW may write into it
    return CreateProcessW(app->c_str(), mutable_line.data(), nullptr, nullptr, inherit, flags, nullptr,
                          nullptr, &si, &pi) != 0;
  }
};

}  // namespace

ToolHost& windows_tool_host() {
  static WindowsToolHost host;
  return host;
}

}  // namespace kv
