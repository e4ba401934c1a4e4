/*
 * Returns the program's Win32 desks: the first borrowed, the second owned by the caller.
 */
#include "app/desk_win.h"
#include "app/transfer_desk_win.h"
#include "host_desk.h"

kv::Desk* real_desk() { return &kv::windows_desk(); }

std::unique_ptr<kv::transfer::TransferDesk> real_transfer_desk(const std::string& downloads_parent) {
  return kv::make_windows_transfer_desk(downloads_parent);
}
