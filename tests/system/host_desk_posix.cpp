/*
 * Without a Win32 desk both return null, which callers must test for.
 */
#include "host_desk.h"

kv::Desk* real_desk() { return nullptr; }

std::unique_ptr<kv::transfer::TransferDesk> real_transfer_desk(const std::string&) { return nullptr; }
