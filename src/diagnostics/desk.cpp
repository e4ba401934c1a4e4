#include "diagnostics/desk.h"

#include "screen/screen.h"
#include "screen/screen_window.h"

namespace kv {

void Desk::start_screen_thread(std::shared_ptr<ScreenSession> session) {
  close_screen(*session, screen_unavailable_reason(screen_unavailable_error));
}

}  // namespace kv
