// The real desk of the Windows build, wired from the Win32 sides of diagnostics/ and screen/.
// Windows build only.
#pragma once
#include "desk/desk.h"

namespace kv {

// Stateless: every call goes straight to the system, so the one instance serves all threads.
Desk& windows_desk();

}  // namespace kv
