// The panel window: created from the layout table, one window procedure trampoline, one handler
// per command, and a refresh that only applies what panel_view computes.
#include <windows.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "base/handle_win.h"
#include "base/win_text_win.h"
#include "base/window_win.h"
#include "desktop/desktop_win.h"
#include "desktop/handover.h"
#include "desktop/journal_menu_win.h"
#include "desktop/panel_layout.h"
#include "desktop/transfer_panel.h"
#include "desktop/transfer_panel_win.h"
#include "diagnostics/diagnostics_win.h"
#include "words/words.h"

namespace kv {
namespace {

class PanelWindow : public WindowBase<PanelWindow> {
 public:
  PanelWindow(PanelModel& model, ToolHost& tools, PersonDesk& person)
      : model_(model), tools_(tools), person_(person) {}

  Status create();
  void run_loop();

 private:
  friend WindowBase<PanelWindow>;
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp);
  void on_command(int id);
  void refresh();
  void link_usb();
  void chrome_consent();
  void session_command(int id);
  void desktop_command(int id);
  void lay_out(int dpi, const RECT* suggested);
  void set_enabled(std::initializer_list<std::pair<int, bool>> states);
  int focused_control() const;
  void focus_from(int id);

  HWND control(int id) const { return GetDlgItem(hwnd(), id); }
  bool is_enabled(int id) const { return IsWindowEnabled(control(id)) != FALSE; }
  void set_text(int id, std::string_view text) { SetWindowTextW(control(id), to_wide_lossy(text).c_str()); }
  std::string invite_box_text() const {
    wchar_t buf[panel::invite_box_units] = {};
    const int n = GetWindowTextW(control(panel::id_invite_box), buf, panel::invite_box_units);
    return from_wide_lossy(std::wstring_view(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
  }

  PanelModel& model_;
  ToolHost& tools_;
  PersonDesk& person_;   // every question and warning of the panel
  int saved_focus_ = 0;  // the focused control while the panel is inactive
  UniqueFont font_;      // the controls' font where the stock font is not the right size
  bool moving_ = false;  // the user is dragging the window
  // While a file or text moves: its progress and Cancel.
  TransferProgress progress_{[this] { model_.run_command(words::cancel_transfer); }};
};

// The frame (outer size less the client area) of the panel's window style at a DPI.
panel::Size frame_at(int dpi) {
  RECT r{};
  AdjustWindowRectExForDpi(&r, panel::window_style, FALSE, 0, static_cast<UINT>(dpi));
  return {r.right - r.left, r.bottom - r.top};
}

Status PanelWindow::create() {
  // Per-monitor aware like the program's other windows, so that its text is drawn, not stretched,
  // at the monitor's DPI and one screen never shows two scales; the table is scaled by lay_out.
  SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const std::wstring class_name = to_wide_lossy(panel_window_class);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = 0;
  wc.lpfnWndProc = &PanelWindow::procedure;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = class_name.c_str();
  if (!RegisterClassExW(&wc)) return fail(ErrorKind::system, static_cast<int>(GetLastError()));

  const std::wstring title = to_wide_lossy(panel_window_title);
  if (!WindowBase::create(0, class_name.c_str(), title.c_str(), panel::window_style, CW_USEDEFAULT, 0,
                          panel::window_width, panel::window_height))
    return fail(ErrorKind::system, static_cast<int>(GetLastError()));

  const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
  for (const panel::ControlSpec& c : panel::layout) {
    // A control that cannot be made is skipped; later updates to it find no window.
    HWND w = CreateWindowExW(0, to_wide_lossy(c.window_class).c_str(), to_wide_lossy(c.text).c_str(), c.style,
                             c.x, c.y, c.width, c.height, hwnd(),
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
    SendMessageW(w, WM_SETFONT, font, TRUE);
  }
  lay_out(static_cast<int>(GetDpiForWindow(hwnd())), nullptr);
  SetTimer(hwnd(), panel::refresh_timer_id, panel::refresh_interval_ms, nullptr);
  add_journal_menu_item(hwnd());
  add_transfer_menu_items(hwnd());
  ShowWindow(hwnd(), SW_SHOWNORMAL);
  return {};
}

void PanelWindow::run_loop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (hwnd() && IsDialogMessageW(hwnd(), &msg)) continue;  // Tab and Shift+Tab between the controls
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

LRESULT PanelWindow::on_message(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_ENDSESSION:
      if (wp) model_.end_before_exit();
      return 0;
    case WM_COMMAND:
      on_command(LOWORD(wp));
      // A box the command opened took the focus away; once the panel is active again, the focus
      // goes back to the control that opened it (or on, if that one is disabled by now).
      if (GetActiveWindow() == hwnd() && focused_control() == 0 && lp != 0) focus_from(LOWORD(wp));
      return 0;
    case WM_DPICHANGED:
      lay_out(LOWORD(wp), reinterpret_cast<const RECT*>(lp));
      return 0;
    case WM_ENTERSIZEMOVE:
    case WM_EXITSIZEMOVE:
      moving_ = msg == WM_ENTERSIZEMOVE;
      return DefWindowProcW(hwnd(), msg, wp, lp);
    case WM_ACTIVATE:
      // The dialog manager's way: the focused control is remembered while the panel is inactive
      // and given the focus again when it comes back (not the panel window itself, where Tab does
      // nothing).
      if (LOWORD(wp) == WA_INACTIVE) {
        if (const int id = focused_control()) saved_focus_ = id;
        return 0;
      }
      if (saved_focus_ && !HIWORD(wp)) {
        focus_from(saved_focus_);
        return 0;
      }
      return DefWindowProcW(hwnd(), msg, wp, lp);
    case WM_TIMER:
      if (wp == panel::refresh_timer_id) refresh();
      return 0;
    case WM_SYSCOMMAND: {
      if (is_journal_menu_command(wp)) {
        open_journal(hwnd(), model_.journal_to_open());
        return 0;
      }
      bool transfer = false;
      if (auto line = transfer_menu_command_line(hwnd(), wp, person_, &transfer))
        show_transfer_reply(hwnd(), model_.run_command(*line));
      if (transfer) return 0;
      return DefWindowProcW(hwnd(), msg, wp, lp);
    }
    case WM_INITMENUPOPUP:
      if (HIWORD(lp)) enable_transfer_menu_items(hwnd(), model_.session_connected());  // the system menu
      return DefWindowProcW(hwnd(), msg, wp, lp);
    case handover_message:
      return static_cast<LRESULT>(
          model_.answer_handover(static_cast<std::uint64_t>(wp), static_cast<std::int64_t>(lp)));
    default:
      return DefWindowProcW(hwnd(), msg, wp, lp);
  }
}

void PanelWindow::on_command(int id) {
  switch (id) {
    case panel::id_usb:
      return link_usb();
    case panel::id_browser:
      return open_browser(tools_);
    case panel::id_bridge_reset:
      model_.reset_bridge();
      return set_text(panel::id_usb_result, panel::text_bridge_reset);
    case panel::id_claim:
      return chrome_consent();
    case panel::id_analyse:
      return model_.start_analysis();
    case panel::id_share:
      return model_.start_share();
    case panel::id_revoke:
      return model_.revoke_share();
    case panel::id_invite_create:
    case panel::id_join:
    case panel::id_remote_summary:
    case panel::id_disconnect:
      return session_command(id);
    case panel::id_view:
    case panel::id_control:
    case panel::id_end_screen:
      return desktop_command(id);
    default:
      return;  // any other ID is ignored
  }
}

void PanelWindow::lay_out(int dpi, const RECT* suggested) {
  RECT now{};
  GetWindowRect(hwnd(), &now);
  const RECT& at = suggested ? *suggested : now;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  std::optional<panel::Rect> work;
  if (GetMonitorInfoW(MonitorFromRect(&at, MONITOR_DEFAULTTONEAREST), &monitor))
    work = panel::Rect{monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right, monitor.rcWork.bottom};
  const panel::PanelGeometry g =
      panel::panel_geometry(dpi, frame_at(panel::base_dpi), frame_at(dpi),
                            work ? std::optional(panel::Size{work->width(), work->height()}) : std::nullopt);

  // Where Windows suggests (the monitor the user dragged it to), at the layout's size, and inside
  // the work area unless the user is still dragging it.
  panel::Rect r{at.left, at.top, at.left + g.outer.width, at.top + g.outer.height};
  if (work && !moving_) r = panel::place_in(r, *work);
  SetWindowPos(hwnd(), nullptr, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE);

  const auto stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  LOGFONTW lf{};
  UniqueFont made;
  if (GetObjectW(stock, sizeof lf, &lf) == sizeof lf) {
    if (auto height = panel::font_height(lf.lfHeight, static_cast<int>(GetDpiForSystem()), g.layout_dpi)) {
      lf.lfHeight = *height;
      made.reset(CreateFontIndirectW(&lf));  // none made: the stock font, at least readable
    }
  }
  const auto font = reinterpret_cast<WPARAM>(made ? made.get() : stock);
  for (std::size_t i = 0; i < panel::layout.size(); ++i) {
    const HWND c = control(panel::layout[i].id);
    if (!c) continue;
    const panel::Rect& cr = g.controls[i];
    SetWindowPos(c, nullptr, cr.left, cr.top, cr.width(), cr.height(), SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(c, WM_SETFONT, font, TRUE);
  }
  font_ = std::move(made);  // the previous font goes once no control uses it
}

void PanelWindow::refresh() {
  // Every lock is taken and released inside the model; the Windows calls come after.
  const panel::PanelView v = panel::panel_view(model_.refresh());
  set_enabled({{panel::id_analyse, v.analyse_enabled},
               {panel::id_share, v.share_enabled},
               {panel::id_revoke, v.revoke_enabled},
               {panel::id_claim, v.claim_enabled}});
  set_text(panel::id_diagnostics_status, v.diagnostics_status);
  set_text(panel::id_summary, v.summary);
  set_text(panel::id_phone_line, v.phone_line);

  const SessionDisplay session = model_.session_display();
  const bool active = session.invite_text.empty() && model_.session_attempt_active();
  if (auto box = panel::invite_box_update(session, active, invite_box_text()))
    set_text(panel::id_invite_box, *box);
  set_text(panel::id_session_status, session.status_line);

  set_text(panel::id_claim, v.claim_text);
  progress_.show(hwnd(), panel::transfer_progress_text(model_.run_command(words::transfer_status)));
}

void PanelWindow::set_enabled(std::initializer_list<std::pair<int, bool>> states) {
  const auto enabled = [&](int id) {
    for (const auto& [i, on] : states)
      if (i == id) return on;
    return is_enabled(id);
  };
  // Disabling the focused control would leave the keyboard focus on no control at all, where Tab
  // does nothing: it moves on first, as the dialog manager does, to a control already enabled
  // (a disabled window does not take the focus).
  for (const auto& [id, on] : states)
    if (on) EnableWindow(control(id), TRUE);
  const int focused = focused_control();
  for (const auto& [id, on] : states)
    if (id == focused && !on) {
      const auto next = panel::next_tab_stop(id, enabled);
      SetFocus(next ? control(*next) : hwnd());
    }
  for (const auto& [id, on] : states)
    if (!on) EnableWindow(control(id), FALSE);
}

int PanelWindow::focused_control() const {
  const HWND focus = GetFocus();
  return focus && GetParent(focus) == hwnd() ? GetDlgCtrlID(focus) : 0;
}

void PanelWindow::focus_from(int id) {
  const auto target = panel::tab_stop_from(id, [this](int i) { return is_enabled(i); });
  SetFocus(target ? control(*target) : hwnd());
}

void PanelWindow::link_usb() {
  set_text(panel::id_usb_result, panel::text_usb_checking);
  // Blocks the window thread while adb runs, as the button promises nothing faster.
  set_text(panel::id_usb_result, kv::link_usb(tools_));
}

void PanelWindow::chrome_consent() {
  const auto claim = model_.pending_claim();
  if (!claim) return;
  const auto q = panel::consent_question(*claim);
  if (!q) return;
  const Consent answer = person_.ask_browser_share(q->text, reinterpret_cast<std::uintptr_t>(hwnd()));
  // A claim that expired or changed while the box was open is refused by the bridge.
  if (answer == Consent::given)
    model_.approve_claim(q->code);
  else
    model_.refuse_claim();
}

void PanelWindow::session_command(int id) {
  const auto command = panel::session_command(id, invite_box_text());
  if (!command) return;
  const std::string reply = model_.run_command(*command);
  switch (panel::judge_session_reply(reply)) {
    case panel::ReplyAction::show_invite:
      return set_text(panel::id_invite_box, reply);
    case panel::ReplyAction::warn:
      return person_.show_warning(std::string(panel::text_session_warning));
    case panel::ReplyAction::clear_invite:
      return set_text(panel::id_invite_box, "");
    case panel::ReplyAction::none:
      return;  // the status line shows the outcome at the next tick
  }
}

void PanelWindow::desktop_command(int id) {
  const auto command = panel::desktop_command(id);
  if (!command) return;
  if (panel::desktop_reply_warns(model_.run_command(*command)))
    person_.show_warning(std::string(panel::text_desktop_warning));
}

}  // namespace

Status run_panel(PanelModel& model, ToolHost& tools, PersonDesk& person) {
  PanelWindow window(model, tools, person);
  if (auto made = window.create(); !made) return made;
  window.run_loop();
  return {};
}

}  // namespace kv
