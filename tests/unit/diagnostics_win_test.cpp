// The Win32 side of diagnostics, for real: the system sample, the spooler query, the power status
// and the two message boxes, answered by a driver thread as a user would.
#include "diagnostics/diagnostics_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <chrono>
#include <iostream>
#include <sstream>

#include "app/desk_win.h"
#include "base/clock.h"
#include "requests/requests.h"
#include "diagnostics/diagnostics.h"
#include "support/dialog_driver_win.h"

namespace kv {
namespace {

using kvtest::ModalThread;

const char consent_title[] = "Kestrovaline · Richiesta remota";

TEST(Win32Sample, GivesPlausibleValues) {
  const auto start = std::chrono::steady_clock::now();
  const SystemSample s = win32::take_sample();
  const auto took = std::chrono::steady_clock::now() - start;
  std::cout << "[ sample   ] " << windows_reply_line(s) << " sampled_at=" << s.sampled_at << "\n";

  EXPECT_GE(took, std::chrono::milliseconds(450));  // the processor times are measured over 0.5 s
  EXPECT_NE(s.build, 0u);
  EXPECT_GE(s.logical_processors, 1u);
  EXPECT_LE(s.cpu_percent, 101u);
  EXPECT_GT(s.ram_available_mib, 0u);
  EXPECT_GE(s.ram_total_mib, s.ram_available_mib);
  EXPECT_GT(s.disk_total_mib, 0u);
  EXPECT_GE(s.disk_total_mib, s.disk_free_mib);
  EXPECT_GE(s.spooler_state, 1u);
  EXPECT_LE(s.spooler_state, 7u);
  const std::uint64_t now = unix_seconds_now();
  EXPECT_LE(s.sampled_at, now);
  EXPECT_LE(now - s.sampled_at, 60u);
  // What the assisted side sends, the technician's side accepts.
  EXPECT_TRUE(render_windows_reply(windows_reply_line(s))) << windows_reply_line(s);
  EXPECT_EQ(windows_desk().take_sample().build, s.build);
}

TEST(Win32Sample, SpoolerAndPowerAreReadable) {
  const std::uint32_t state = win32::query_spooler_state();
  EXPECT_GE(state, 1u);
  EXPECT_LE(state, 7u);
  EXPECT_EQ(windows_desk().query_spooler_state(), state);

  const std::optional<PowerStatus> ps = windows_desk().power_status();
  ASSERT_TRUE(ps);
  std::cout << "[ power    ] ac=" << int(ps->ac_line_status) << " flag=" << int(ps->battery_flag)
            << " percent=" << int(ps->battery_life_percent) << " spooler=" << state << "\n";
  EXPECT_TRUE(ps->ac_line_status <= 1 || ps->ac_line_status == 255);
  EXPECT_TRUE(ps->battery_life_percent <= 100 || ps->battery_life_percent == 255);
}

// The consent box with the exact title and text; `act` answers it, `expected` is what the caller sees.
void answer_consent(const std::string& text, void (*act)(HWND), bool expected) {
  bool yes = !expected;
  ModalThread box([&] { yes = win32::ask_remote_consent(text); });
  HWND w = kvtest::wait_for_dialog(consent_title, box.thread_id());
  ASSERT_TRUE(w) << "no consent box appeared";
  EXPECT_EQ(kvtest::message_box_text(w), text);
  EXPECT_TRUE(kvtest::has_visible_button(w, IDYES));
  EXPECT_TRUE(kvtest::has_visible_button(w, IDNO));
  EXPECT_FALSE(kvtest::has_visible_button(w, IDOK));
  EXPECT_FALSE(kvtest::has_visible_button(w, IDCANCEL));
  // No is the default: drawn as such and holding the focus, so Enter or Space answers No.
  EXPECT_EQ(kvtest::default_push_button_id(w), IDNO);
  EXPECT_EQ(kvtest::focused_control_id(w), IDNO);
  act(w);
  ASSERT_TRUE(box.wait_done());
  EXPECT_EQ(yes, expected);
}

TEST(Win32MessageBox, ConsentYesNoAndEnter) {
  if (!kvtest::desktop_available()) GTEST_SKIP() << "no display";
  // Non-ASCII and line feeds must arrive intact.
  const std::string text = std::string(summary_question_head) + "Servizio stampa: può · l’altro\nultima riga";
  {
    SCOPED_TRACE("Yes");
    answer_consent(
        text, [](HWND w) { kvtest::click_button(w, IDYES); }, true);
  }
  {
    SCOPED_TRACE("No");
    answer_consent(
        print_question, [](HWND w) { kvtest::click_button(w, IDNO); }, false);
  }
  {
    SCOPED_TRACE("Enter takes the default, No");
    answer_consent(mains_only_question, kvtest::press_enter, false);
  }
}

TEST(Win32MessageBox, ConsentWithTextThatCannotBeShownIsRefusedWithoutABox) {
  if (!kvtest::desktop_available()) GTEST_SKIP() << "no display";
  bool yes = true;
  ModalThread box([&] { yes = win32::ask_remote_consent("Va bene \xff?"); });
  ASSERT_TRUE(box.wait_done());
  EXPECT_FALSE(yes);
}

TEST(Win32MessageBox, Warning) {
  if (!kvtest::desktop_available()) GTEST_SKIP() << "no display";
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"Controlla l’invito e termina eventuali altre sessioni.",
       "Controlla l’invito e termina eventuali altre sessioni."},
      {"caf\xe9 rotto", "caf\xef\xbf\xbd rotto"},  // damaged text is still shown, with U+FFFD
  };
  for (const Case& c : cases) {
    ModalThread box([&] { win32::show_warning(c.text); });
    HWND w = kvtest::wait_for_dialog("Kestrovaline", box.thread_id());
    ASSERT_TRUE(w) << "no warning box appeared";
    EXPECT_EQ(kvtest::message_box_text(w), c.shown);
    EXPECT_TRUE(kvtest::has_visible_button(w, IDOK));
    EXPECT_FALSE(kvtest::has_visible_button(w, IDYES));
    EXPECT_FALSE(kvtest::has_visible_button(w, IDNO));
    EXPECT_FALSE(box.wait_done(std::chrono::milliseconds(200)));  // modal until answered
    kvtest::click_button(w, IDOK);
    EXPECT_TRUE(box.wait_done());
  }
}

// The remote requests through the real desk, answered at the real box.
TEST(Win32MessageBox, RemoteRequestsThroughTheWindowsDesk) {
  if (!kvtest::desktop_available()) GTEST_SKIP() << "no display";
  auto current = [] { return true; };

  std::string reply;
  {
    ModalThread box([&] { reply = answer_remote_request(windows_desk(), "SUMMARY", current); });
    HWND w = kvtest::wait_for_dialog(consent_title, box.thread_id());
    ASSERT_TRUE(w);
    const std::string question = kvtest::message_box_text(w);
    kvtest::click_button(w, IDYES);
    ASSERT_TRUE(box.wait_done());
    ASSERT_TRUE(render_windows_reply(reply)) << reply;
    // The user saw the summary of exactly the numbers sent: rebuild it from the reply and the
    // sample time shown in the question.
    std::array<std::uint64_t, SystemSample::field_count> f{};
    std::istringstream words(reply.substr(8));
    for (std::size_t i = 0; i < 9; ++i) words >> f[i];
    const std::string at = "campione Unix UTC ";
    const std::size_t pos = question.find(at);
    ASSERT_NE(pos, std::string::npos) << question;
    f[9] = std::stoull(question.substr(pos + at.size()));
    EXPECT_EQ(question, summary_question_head + summary_text(SystemSample::from_fields(f)));
  }

  const std::optional<PowerStatus> ps = win32::power_status();
  ASSERT_TRUE(ps);
  if (ps->ac_line_status == 1 && ps->battery_flag == 128) {  // what Wine reports
    ModalThread box([&] { reply = answer_remote_request(windows_desk(), "POWER", current); });
    HWND w = kvtest::wait_for_dialog(consent_title, box.thread_id());
    ASSERT_TRUE(w);
    EXPECT_EQ(kvtest::message_box_text(w), mains_only_question);
    kvtest::click_button(w, IDYES);
    ASSERT_TRUE(box.wait_done());
    EXPECT_EQ(reply, "AC_ONLY");
  }

  // No: nothing is read or started.
  ModalThread box([&] { reply = answer_remote_request(windows_desk(), "PRINT", current); });
  HWND w = kvtest::wait_for_dialog(consent_title, box.thread_id());
  ASSERT_TRUE(w);
  EXPECT_EQ(kvtest::message_box_text(w), print_question);
  kvtest::click_button(w, IDNO);
  ASSERT_TRUE(box.wait_done());
  EXPECT_EQ(reply, "DENIED");
}

}  // namespace
}  // namespace kv
