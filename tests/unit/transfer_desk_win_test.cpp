// The question about a file or a text on Windows: Yes only when pressed, No the default, and
// closed as No when its time is up.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "app/desk_win.h"
#include "support/dialog_driver_win.h"

namespace kv {
namespace {

constexpr const char* title = "Kestrovaline \u00B7 File o testo in arrivo";

TEST(TransferDeskWin, TheQuestionIsAnsweredOrClosesAsNoInTime) {
  if (!kvtest::desktop_available()) GTEST_SKIP() << "no display";
  Consent answer = Consent::not_asked;
  {
    kvtest::ModalThread box([&] { answer = windows_desk().ask_transfer("Accettare il file?", 150); });
    HWND w = kvtest::wait_for_dialog(title, box.thread_id());
    ASSERT_TRUE(w);
    EXPECT_EQ(kvtest::message_box_text(w), "Accettare il file?");
    EXPECT_EQ(kvtest::default_push_button_id(w), IDNO);
    kvtest::click_button(w, IDYES);
    ASSERT_TRUE(box.wait_done());
  }
  EXPECT_EQ(answer, Consent::given);
  const auto start = std::chrono::steady_clock::now();
  {
    kvtest::ModalThread box([&] { answer = windows_desk().ask_transfer("Nessuno risponde", 1); });
    ASSERT_TRUE(kvtest::wait_for_dialog(title, box.thread_id()));
    ASSERT_TRUE(box.wait_done());
  }
  EXPECT_EQ(answer, Consent::refused);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

}  // namespace
}  // namespace kv
