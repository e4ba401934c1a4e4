#include "app/desk_win.h"
#include "host_desk.h"

kv::Desk* real_desk() { return &kv::windows_desk(); }
