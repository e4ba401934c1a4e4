// What transfers of files and texts ask of the Windows computer: the question with its time
// limit, the Downloads\Kestrovaline folder, the open dialog, the clipboard. Windows build only.
#pragma once
#include "transfer/file_seam.h"

namespace kv {

transfer::TransferDesk& windows_transfer_desk();

}  // namespace kv
