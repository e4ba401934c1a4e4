#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>

#include "app/console.h"

namespace kv {
namespace {

bool unset(DWORD which) {
  const HANDLE h = GetStdHandle(which);
  return h == nullptr || h == INVALID_HANDLE_VALUE;
}

// Opens the console device on C runtime descriptor `fd` and as the standard handle `which`.
void open_on_console(const wchar_t* device, DWORD which, int fd, int flags) {
  const HANDLE h = CreateFileW(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const int opened = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), flags | _O_BINARY);
  if (opened < 0) {
    CloseHandle(h);
    return;
  }
  if (opened != fd) {
    _dup2(opened, fd);
    _close(opened);
  }
  SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

}  // namespace

void attach_parent_console_if_unset() {
  const bool in = unset(STD_INPUT_HANDLE), out = unset(STD_OUTPUT_HANDLE), err = unset(STD_ERROR_HANDLE);
  if (!in && !out && !err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started without a console: nothing to print to
  if (in) open_on_console(L"CONIN$", STD_INPUT_HANDLE, 0, _O_RDONLY);
  if (out) open_on_console(L"CONOUT$", STD_OUTPUT_HANDLE, 1, _O_WRONLY);
  if (err) open_on_console(L"CONOUT$", STD_ERROR_HANDLE, 2, _O_WRONLY);
}

}  // namespace kv
