#include "app/desk_win.h"
#include "app/gui.h"
#include "app/transfer_desk_win.h"
#include "desktop/desktop_win.h"
#include "desktop/transfer_panel.h"
#include "diagnostics/diagnostics_win.h"
#include "screen/screen_win.h"
#include "words/words.h"

namespace kv {

int run_gui() {
  GuiHooks hooks;
  hooks.run_panel = [](GuiServices& s) {
    s.node->set_transfer_desk(windows_transfer_desk(), windows_desk());
    // A file dropped on a viewer is offered like one picked with "Invia file…"; a refusal is told
    // on a thread of the node's, so that the viewer keeps drawing.
    PeerNode& node = *s.node;
    win32::set_viewer_file_drop([&node](const std::string& path) {
      std::string reply = node.run_command(std::string(words::send_file) + path);
      if (auto why = panel::transfer_refusal_text(reply))
        node.spawn([text = std::move(*why)] { win32::show_warning(text); });
    });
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
