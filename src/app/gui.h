// The GUI instance: the shared state, the web bridge's two listeners, local control, the web
// workers and the bridge tick, then the panel on the calling thread until it closes.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "app/bridge_links.h"
#include "app/local_control.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/journal_file.h"
#include "desk/desk.h"
#include "peer/peer.h"
#include "state/app_state.h"
#include "web/web_server.h"

namespace kv {

constexpr std::string_view text_startup_failed =
    "Avvio non riuscito. Controlla se Kestrovaline \u00e8 gi\u00e0 aperto.\n";

// How long the program's end waits for an open session's channel to close.
constexpr Millis exit_wait{1500};

// Everything the GUI instance runs besides the panel. Members are destroyed in reverse order:
// local control and the web server stop before the node and the state they use go.
struct GuiServices {
  std::unique_ptr<FileJournal> journal;  // none when the private folder cannot be had
  std::unique_ptr<AppState> state;
  std::unique_ptr<PeerNode> node;
  std::unique_ptr<DeskBridgeLinks> links;
  std::unique_ptr<WebServer> web;
  std::unique_ptr<LocalControlServer> control;
};

// Steps 1-5 of the start-up, in this order: AppState, the two listeners (a second instance fails
// here), local control (session file), the web workers and the tick. The journal is kept beside
// the session file. `desk` and `clock` must
// outlive the services.
Result<GuiServices> start_gui_services(Desk& desk, Clock& clock, WebPorts ports = {});

// The warning text for a start-up failure.
std::string startup_failure_text(const Error& e);

struct GuiHooks {
  std::function<Status(GuiServices&)> run_panel;  // returns when the panel's window is closed
  std::function<void(const std::string&)> show_warning;
  // What becomes of the services after the panel closed and the session file went. The process
  // ends next, so the real program leaves the threads running instead of joining them.
  std::function<void(GuiServices&&)> at_exit;
};

// The whole GUI instance. Every ending, start-up failure included, is exit status 0.
int run_gui_instance(Desk& desk, Clock& clock, const GuiHooks& hooks, WebPorts ports = {});

// The real program's GUI mode: run_gui_instance with the Win32 desk and panel. Natively, where no
// panel exists, it says so and returns a non-zero status.
int run_gui();

}  // namespace kv
