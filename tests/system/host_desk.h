// The desk a local-control host answers with: the real one where the build has it.
#pragma once
#include <memory>
#include <string>

#include "desk/desk.h"
#include "transfer/file_seam.h"

// The Win32 desk in the Windows build; nothing natively.
kv::Desk* real_desk();
// The Win32 transfer desk with received files in `downloads_parent`\Kestrovaline; nothing natively.
std::unique_ptr<kv::transfer::TransferDesk> real_transfer_desk(const std::string& downloads_parent);
