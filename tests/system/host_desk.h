// The desk a local-control host answers with: the real one where the build has it.
#pragma once
#include "desk/desk.h"

// The Win32 desk in the Windows build; nothing natively.
kv::Desk* real_desk();
