#include "desktop/transfer_panel_win.h"

#include "base/win_text_win.h"
#include "base/window_win.h"
#include "desktop/transfer_panel.h"
#include "diagnostics/diagnostics_win.h"
#include "transfer/transfer_win.h"
#include "transfer/transfer_wire.h"
#include "words/words.h"

namespace kv {

namespace {
constexpr int id_progress_text = 1, id_progress_cancel = 2;
constexpr wchar_t progress_class[] = L"KestrovalineTransferProgress";
}  // namespace

void add_transfer_menu_items(HWND panel) {
  HMENU menu = GetSystemMenu(panel, FALSE);
  if (!menu) return;
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING | MF_GRAYED, send_file_menu_command,
              to_wide_lossy(panel::text_send_file_item).c_str());
  AppendMenuW(menu, MF_STRING | MF_GRAYED, ask_file_menu_command,
              to_wide_lossy(panel::text_ask_file_item).c_str());
  AppendMenuW(menu, MF_STRING | MF_GRAYED, send_text_menu_command,
              to_wide_lossy(panel::text_send_text_item).c_str());
}

void enable_transfer_menu_items(HWND panel, bool connected) {
  HMENU menu = GetSystemMenu(panel, FALSE);
  if (!menu) return;
  const UINT state = MF_BYCOMMAND | (connected ? MF_ENABLED : MF_GRAYED);
  for (UINT id : {send_file_menu_command, ask_file_menu_command, send_text_menu_command})
    EnableMenuItem(menu, id, state);
}

std::optional<std::string> transfer_menu_command_line(HWND panel, WPARAM wp, PersonDesk& person,
                                                      bool* handled) {
  const UINT id = static_cast<UINT>(wp & 0xFFF0);
  *handled = id == send_file_menu_command || id == ask_file_menu_command || id == send_text_menu_command;
  if (id == ask_file_menu_command) return std::string(words::ask_file);
  if (id == send_file_menu_command) {
    const PickedFile picked =
        person.pick_file(std::string(panel::text_pick_file_title), reinterpret_cast<std::uintptr_t>(panel));
    if (picked.answer != Consent::given) return std::nullopt;
    return std::string(words::send_file) + picked.path;
  }
  if (id == send_text_menu_command) {
    const auto text = transfer::clipboard_text();
    if (!text || text->empty()) {
      person.show_warning(std::string(panel::text_no_clipboard_text));
      return std::nullopt;
    }
    if (text->size() > transfer::wire::text_size_max) {
      person.show_warning(std::string(panel::text_clipboard_too_long));
      return std::nullopt;
    }
    if (person.confirm_send(panel::send_text_confirmation(*text), reinterpret_cast<std::uintptr_t>(panel)) !=
        Consent::given)
      return std::nullopt;
    return std::string(words::send_text) + *text;
  }
  return std::nullopt;
}

void show_transfer_reply(HWND, const std::string& reply) {
  if (auto why = panel::transfer_refusal_text(reply)) win32::show_warning(*why);
}

struct TransferProgress::Window : WindowBase<Window> {
  std::function<void()>& cancel;
  explicit Window(std::function<void()>& c) : cancel(c) {}
  ~Window() { destroy(); }

  bool make(HWND owner) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowBase<Window>::procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = progress_class;
    RegisterClassExW(&wc);  // fails harmlessly once registered
    const std::wstring title = to_wide_lossy(panel::text_progress_title);
    if (!create(0, progress_class, title.c_str(), WS_POPUP | WS_CAPTION | WS_VISIBLE, CW_USEDEFAULT,
                CW_USEDEFAULT, 420, 130, owner))
      return false;
    const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
    HWND text =
        CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 12, 12, 390, 36, hwnd(),
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id_progress_text)), nullptr, nullptr);
    HWND button =
        CreateWindowExW(0, L"BUTTON", to_wide_lossy(panel::text_progress_cancel).c_str(),
                        WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 310, 56, 90, 26, hwnd(),
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id_progress_cancel)), nullptr, nullptr);
    SendMessageW(text, WM_SETFONT, font, TRUE);
    SendMessageW(button, WM_SETFONT, font, TRUE);
    return true;
  }
  void set(const std::string& t) {
    SetWindowTextW(GetDlgItem(hwnd(), id_progress_text), to_wide_lossy(t).c_str());
  }
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND && LOWORD(wp) == id_progress_cancel) {
      if (cancel) cancel();
      return 0;
    }
    return DefWindowProcW(hwnd(), msg, wp, lp);
  }
};

TransferProgress::TransferProgress(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
TransferProgress::~TransferProgress() = default;

void TransferProgress::show(HWND owner, const std::optional<std::string>& text) {
  if (!text) {
    window_.reset();
    return;
  }
  if (!window_) {
    window_ = std::make_unique<Window>(cancel_);
    if (!window_->make(owner)) {
      window_.reset();
      return;
    }
  }
  window_->set(*text);
}

}  // namespace kv
