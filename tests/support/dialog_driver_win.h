// Driving the program's message boxes from a test, as a user would: find the box by its title,
// read its text, press a button or Enter. Windows build only (under Wine it needs an X display).
//
//   kvtest::ModalThread box([&] { yes = kv::win32::ask_remote_consent("Va bene?"); });
//   HWND w = kvtest::wait_for_dialog("Kestrovaline · Richiesta remota", box.thread_id());
//   ASSERT_TRUE(w);
//   EXPECT_EQ(kvtest::message_box_text(w), "Va bene?");
//   kvtest::click_button(w, IDYES);
//   ASSERT_TRUE(box.wait_done());
#pragma once
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kvtest {

// False when KV_NO_DISPLAY is set, or when no window can be created (no display).
// Tests that open windows start with: if (!kvtest::desktop_available()) GTEST_SKIP() << "no display";
bool desktop_available();

// Waits for a visible top-level dialog (class "#32770") with exactly this title (UTF-8). With a
// thread id, only a dialog of that thread counts. Nothing when none appears in time.
HWND wait_for_dialog(const std::string& title, DWORD thread_id = 0,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The message of a message box (its STATIC control with ID 0xFFFF), UTF-8.
std::string message_box_text(HWND box);
// The window text of any window, UTF-8.
std::string window_text(HWND w);

// Whether the box has a visible button with this ID (IDYES, IDNO, IDOK, IDCANCEL).
bool has_visible_button(HWND box, int id);
// The ID of the visible button drawn as the default (BS_DEFPUSHBUTTON), or 0. (DM_GETDEFID is no
// help here: Wine's message boxes answer it with IDOK whatever their buttons.)
int default_push_button_id(HWND box);
// The ID of the box's control that has the keyboard focus, or 0.
int focused_control_id(HWND box);

// Presses a button and returns once the box has handled it. False when there is no such button.
// Under Wine on a display without a window manager, closing a box takes about 2 s.
bool click_button(HWND box, int id);
// Presses and releases Enter on the box: the dialog manager answers with the default button.
void press_enter(HWND box);

// Runs something that opens a modal box on a thread of its own, because the box blocks its caller.
// The destructor answers whatever box is still open on that thread (No, Cancel or OK) and joins,
// so a failing test never hangs on a forgotten box.
class ModalThread {
 public:
  explicit ModalThread(std::function<void()> body);
  ~ModalThread();
  ModalThread(const ModalThread&) = delete;
  ModalThread& operator=(const ModalThread&) = delete;

  DWORD thread_id() const;  // waits until the thread has started
  // True once the body has returned; false if it is still running after the timeout.
  bool wait_done(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct State {
    std::atomic<DWORD> tid{0};
    std::atomic<bool> done{false};
  };
  // Shared with the thread, which may outlive this object if its box cannot be answered.
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

}  // namespace kvtest
