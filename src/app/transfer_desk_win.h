// What transfers of files and texts need of the Windows computer: the Downloads\Kestrovaline
// folder, the files to send, the clipboard (its questions are the desk's). Windows build only.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "transfer/file_seam.h"

namespace kv {

// The program's: received files go to Downloads\Kestrovaline.
transfer::TransferDesk& windows_transfer_desk();
// The same with received files in `downloads_parent`\Kestrovaline (test hosts).
std::unique_ptr<transfer::TransferDesk> make_windows_transfer_desk(
    std::optional<std::string> downloads_parent);

}  // namespace kv
