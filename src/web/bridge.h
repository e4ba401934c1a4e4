// The web bridge's API: every POST route and the tick. Everything here runs with the AppState lock
// held by the caller and takes the time as an argument; the steps the panel shares are in
// state/app_state.h.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "web/http.h"

namespace kv {

// Which of the two listeners a request came in on.
enum class BridgePort { pc, phone };

// What the bridge needs from the rest of the program. The GUI start-up passes DeskBridgeLinks;
// tests pass fakes.
class BridgeLinks {
 public:
  virtual ~BridgeLinks() = default;
  // True while an assistance session is being opened or held. Takes the SessionStatus lock, which
  // comes after the AppState lock the caller holds.
  virtual bool session_attempt_active() = 0;
  // Injects a command that parse_input accepted on this computer's only monitor; false when the
  // computer has no monitor or several, or the system refused the events.
  virtual bool inject_on_single_monitor(std::string_view command) = 0;
};

// One POST request after the HTTP checks: runs the expiry step at `now`, then the route table.
// `key` is the trimmed x-key value (empty when absent); `body` is taken (a frame is kept without
// copying).
HttpResponse route(AppState& state, BridgeLinks& links, Instant now, BridgePort port, std::string_view path,
                   std::string_view key, std::string body);

// The expiry step (expire_bridge); the tick thread calls it every 250 ms.
void tick(AppState& state, Instant now);

}  // namespace kv
