// The Windows desk's questions to the person, for real: each box with its title, buttons and default,
// each button read back as the answer the caller sees, and a question that cannot be shown.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "app/desk_win.h"
#include "screen/screen_window.h"
#include "support/dialog_driver_win.h"

namespace kv {
namespace {

using kvtest::ModalThread;

// What the caller got, as a word, so that the three kinds of answer fit one table.
std::string word(Consent c) {
  return c == Consent::given ? "given" : c == Consent::refused ? "refused" : "not asked";
}
std::string word(MonitorAnswer a) {
  switch (a) {
    case MonitorAnswer::yes:
      return "yes";
    case MonitorAnswer::no:
      return "no";
    case MonitorAnswer::cancel:
      return "cancel";
    default:
      return "not asked";
  }
}

enum class Question { remote, monitor, browser_share, transfer, confirm_send };

TEST(WindowsPersonDesk, EachQuestionItsBoxAndItsAnswers) {
  if (!kvtest::desktop_available()) GTEST_SKIP() << "no display";
  struct Case {
    Question question;
    std::string title;
    bool has_cancel;
    int default_button;
    int pressed;
    std::string answer;
  } cases[] = {
      // Each box closes in about 2 s under Wine: Yes and No of the two Yes/No boxes share one reading.
      {Question::remote, "Kestrovaline · Richiesta remota", false, IDNO, IDYES, "given"},
      {Question::monitor, std::string(monitor_box_title), true, IDCANCEL, IDYES, "yes"},
      {Question::monitor, std::string(monitor_box_title), true, IDCANCEL, IDNO, "no"},
      {Question::monitor, std::string(monitor_box_title), true, IDCANCEL, IDCANCEL, "cancel"},
      {Question::browser_share, "Kestrovaline · Consenso", false, IDNO, IDNO, "refused"},
      {Question::transfer, "Kestrovaline · File o testo in arrivo", false, IDNO, IDYES, "given"},
      {Question::confirm_send, "Kestrovaline", false, IDNO, IDNO, "refused"},
  };
  const std::string text = "Domanda · può\nseconda riga";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title + " / " + std::to_string(c.pressed));
    std::string answer;
    std::atomic<HWND> owner = nullptr;
    ModalThread box([&] {
      PersonDesk& person = windows_desk();
      switch (c.question) {
        case Question::remote:
          answer = word(person.ask_remote_consent(text));
          break;
        case Question::monitor:
          answer = word(person.ask_monitor(text));
          break;
        case Question::transfer:
          answer = word(person.ask_transfer(text, 150));
          break;
        case Question::browser_share:
        case Question::confirm_send: {
          // The panel's box belongs to the panel: a window of the asking thread stands in for it.
          HWND panel = CreateWindowExW(0, L"STATIC", L"panel", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                                       nullptr, GetModuleHandleW(nullptr), nullptr);
          owner = panel;
          const auto handle = reinterpret_cast<std::uintptr_t>(panel);
          answer = word(c.question == Question::browser_share ? person.ask_browser_share(text, handle)
                                                              : person.confirm_send(text, handle));
          DestroyWindow(panel);
          break;
        }
      }
    });
    HWND w = kvtest::wait_for_dialog(c.title, box.thread_id());
    ASSERT_TRUE(w) << "no box appeared";
    EXPECT_EQ(kvtest::message_box_text(w), text);
    EXPECT_TRUE(kvtest::has_visible_button(w, IDYES));
    EXPECT_TRUE(kvtest::has_visible_button(w, IDNO));
    EXPECT_EQ(kvtest::has_visible_button(w, IDCANCEL), c.has_cancel);
    EXPECT_EQ(kvtest::default_push_button_id(w), c.default_button);
    EXPECT_EQ(GetWindow(w, GW_OWNER), owner.load());
    ASSERT_TRUE(kvtest::click_button(w, c.pressed));
    ASSERT_TRUE(box.wait_done());
    EXPECT_EQ(answer, c.answer);
  }
}

TEST(WindowsPersonDesk, AQuestionThatCannotBeShownIsNotAsked) {
  if (!kvtest::desktop_available()) GTEST_SKIP() << "no display";
  Consent answer = Consent::given;
  ModalThread box([&] { answer = windows_desk().ask_remote_consent("Va bene \xff?"); });
  ASSERT_TRUE(box.wait_done());
  EXPECT_EQ(answer, Consent::not_asked);
}

}  // namespace
}  // namespace kv
