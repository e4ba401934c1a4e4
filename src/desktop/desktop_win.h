// The desktop panel: the program's main window in its GUI run mode. panel.h holds its layout and
// the texts it computes, panel_model.h what its buttons and timer do to the program's state,
// phone_link.h the USB link and the browser launch, handover.h the summary hand-over. This header
// holds what exists only in the Windows build: the window and the real system behind the link.
#pragma once
#include "base/error.h"
#include "desk/person_desk.h"
#include "desktop/panel_model.h"
#include "desktop/phone_link.h"

namespace kv {

// Creates the panel window and runs its message loop on the calling thread until the window is
// closed. An error carries the Windows error code when the class or the window cannot be made.
// The panel's questions and warnings go to `person`. `model`, `tools` and `person` must outlive the
// call.
Status run_panel(PanelModel& model, ToolHost& tools, PersonDesk& person);

// The real system behind the USB link and the browser launch.
ToolHost& windows_tool_host();

}  // namespace kv
