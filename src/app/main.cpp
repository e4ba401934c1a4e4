#include "app/console.h"
#include "app/gui.h"
#include "app/local_control.h"
#include "app/run_mode.h"
#include "desktop/handover.h"
#include "diagnostics/diagnostics.h"
#include "mcp/diagnostics_tools.h"
#include "mcp/peer_tools.h"

int main(int argc, char** argv) {
  const kv::RunMode mode = kv::select_run_mode(argc, argv);
  // The program is a GUI-subsystem executable, so that the panel opens no console beside it.
  if (mode != kv::RunMode::gui) kv::attach_parent_console_if_unset();
  switch (mode) {
    case kv::RunMode::peer_mcp:
      return kv::run_peer_mcp([](std::string_view word) { return kv::send_local_command(word); });
    case kv::RunMode::pair_local:
      return kv::run_pair_local([] { return kv::read_stdin_line(kv::pair_local_line_max); },
                                [](std::string_view s) { kv::write_stdout(s); });
    case kv::RunMode::mcp:
      return kv::run_diagnostics_mcp([] { return kv::fetch_shared_sample(); },
                                     [](const kv::SystemSample& s) { return kv::summary_text(s); });
    case kv::RunMode::gui:
      return kv::run_gui();
  }
  return 0;
}
