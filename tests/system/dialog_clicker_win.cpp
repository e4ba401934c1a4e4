// Answers one of the program's message boxes from outside, as the person at the computer would:
// waits for a box with the given title, prints its text (UTF-8) and presses the given button.
//   kv_dialog_clicker.exe TITLE yes|no|ok [SECONDS]
// Exit status 0 when a box was found and answered, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/console.h"
#include "support/dialog_driver_win.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kv_dialog_clicker TITLE yes|no|ok [SECONDS]\n");
    return 2;
  }
  // Non-ASCII titles arrive in the ANSI code page; the program's titles are spelled out here.
  std::string title = argv[1];
  if (title == "remote") title = "Kestrovaline \xC2\xB7 Richiesta remota";
  if (title == "transfer") title = "Kestrovaline \xC2\xB7 File o testo in arrivo";
  const std::string button = argv[2];
  const int id = button == "yes" ? IDYES : button == "no" ? IDNO : IDOK;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 20;
  HWND box = kvtest::wait_for_dialog(title, 0, std::chrono::seconds(seconds));
  if (!box) {
    std::fprintf(stderr, "kv_dialog_clicker: no box titled %s\n", title.c_str());
    return 1;
  }
  kv::write_stdout(kvtest::message_box_text(box) + "\n");
  return kvtest::click_button(box, id) ? 0 : 1;
}
