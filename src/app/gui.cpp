#include "app/gui.h"

#include "peer/session_journal.h"

namespace kv {

Result<GuiServices> start_gui_services(Desk& desk, Clock& clock, WebPorts ports) {
  GuiServices s;
  // Without a private folder the sessions simply go unjournaled; local control then fails the
  // start-up below for its own reasons.
  if (auto folder = local_session_folder()) s.journal = std::make_unique<FileJournal>(folder->path());
  Journal& journal = s.journal ? *s.journal : null_journal();
  s.state = std::make_unique<AppState>(clock, journal);
  AppState& state = *s.state;
  // The controller asks whether a phone is paired under the AppState lock, which it takes first.
  s.node = std::make_unique<PeerNode>(
      desk, clock, [&state] { return state.bridge.phone_key.has_value(); }, &state.mu, journal);
  s.links = std::make_unique<DeskBridgeLinks>(desk, s.node->status());
  auto web = WebServer::bind(state, *s.links, ports);
  if (!web) return fail(web.error());
  s.web = std::move(*web);
  // Only now is this the one instance (a second fails the bind above): sessions an earlier run
  // left open get their end line, and numbers go on from the journal's last.
  if (s.journal) close_cut_off_sessions(*s.journal, s.node->status());
  PeerNode& node = *s.node;
  auto control = LocalControlServer::start([&node](const std::string& c) { return node.run_command(c); });
  if (!control) return fail(control.error());
  s.control = std::move(*control);
  s.web->start();
  return s;
}

std::string startup_failure_text(const Error& e) { return std::string(text_startup_failed) + e.describe(); }

int run_gui_instance(Desk& desk, Clock& clock, const GuiHooks& hooks, WebPorts ports) {
  auto services = start_gui_services(desk, clock, ports);
  if (!services) {
    hooks.show_warning(startup_failure_text(services.error()));
    return 0;
  }
  const Status panel = hooks.run_panel(*services);
  // The window is gone: a session still open ends here, with its end lines, before the process.
  services->node->end_before_exit(exit_wait);
  services->control->stop_and_remove_file();  // failing to remove it is ignored
  if (!panel) hooks.show_warning(startup_failure_text(panel.error()));
  if (hooks.at_exit) hooks.at_exit(std::move(*services));
  return 0;
}

}  // namespace kv
