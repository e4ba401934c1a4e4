#include "app/desk_win.h"
#include "app/gui.h"
#include "app/transfer_desk_win.h"
#include "desktop/desktop_win.h"
#include "diagnostics/diagnostics_win.h"

namespace kv {

int run_gui() {
  GuiHooks hooks;
  hooks.run_panel = [](GuiServices& s) {
    s.node->set_transfer_desk(windows_transfer_desk());
    PanelModel model(
        *s.state, *s.node, [] { return win32::take_sample(); }, s.journal.get());
    return run_panel(model, windows_tool_host(), windows_desk());
  };
  hooks.show_warning = [](const std::string& text) { win32::show_warning(text); };
  // The process ends with the main thread: workers, sessions and open questions are not waited
  // for, so the services are left as they are rather than joined.
  hooks.at_exit = [](GuiServices&& s) { (void)new GuiServices(std::move(s)); };
  return run_gui_instance(windows_desk(), system_clock(), hooks);
}

}  // namespace kv
