// The bridge's links to the real program: the session status of the peer node and input injection
// through the desk.
#pragma once
#include "desk/screen_desk.h"
#include "peer/session_status.h"
#include "web/bridge.h"

namespace kv {

class DeskBridgeLinks final : public BridgeLinks {
 public:
  // Both must outlive the links.
  DeskBridgeLinks(ScreenDesk& desk, SessionStatus& status) : desk_(desk), status_(status) {}
  bool session_attempt_active() override { return status_.session_attempt_active(); }
  bool inject_on_single_monitor(std::string_view command) override;

 private:
  ScreenDesk& desk_;
  SessionStatus& status_;
};

}  // namespace kv
