// Asking the person at this computer: every question the program puts to them (a remote request,
// the monitor to share, a share that a page of this computer's browser claims, a file or text the
// other computer offers, the sender's own confirmation, the file to send) and a warning. Each
// answer says whether the person refused, agreed, or could not be asked at all (no desktop, a text
// that cannot be shown as written, a box the system would not show); callers that need a Yes treat
// the last as a refusal.
#pragma once
#include <cstdint>
#include <string>

namespace kv {

enum class Consent { refused, given, not_asked };

// The monitor question's answers: Yes shares this monitor, No asks about the next, Cancel shares none.
enum class MonitorAnswer { yes, no, cancel, not_asked };

// The open dialog's answer: given with the picked file's path, refused when the person cancels.
struct PickedFile {
  Consent answer = Consent::not_asked;
  std::string path;
};

// Every call blocks until the person answers.
class PersonDesk {
 public:
  virtual ~PersonDesk() = default;
  // A modal Yes/No question about a remote request (also the consent to share with one monitor);
  // given only for an explicit Yes, No is the default. Never asked on the panel's window thread.
  virtual Consent ask_remote_consent(const std::string& text) = 0;
  // With two or more monitors, the Yes/No/Cancel question about one of them (Cancel the default).
  // Never asked on the panel's window thread.
  virtual MonitorAnswer ask_monitor(const std::string& text) = 0;
  // The panel's Yes/No question about a share its browser page claims (No the default). Asked on
  // the panel's window thread, in a box that `owner` (the panel's window handle) owns.
  virtual Consent ask_browser_share(const std::string& text, std::uintptr_t owner) = 0;
  // The Yes/No question about a file or a text the other computer offers (No the default), closed
  // and refused once `timeout_s` seconds pass unanswered. Never asked on the panel's window thread.
  virtual Consent ask_transfer(const std::string& text, std::int64_t timeout_s) = 0;
  // The sender's own Yes/No before something of this computer goes (No the default), in a box that
  // `owner` (a window handle, 0 for none) owns.
  virtual Consent confirm_send(const std::string& text, std::uintptr_t owner) = 0;
  // The open dialog titled `title` for a file to send, owned by `owner` (0 for none).
  virtual PickedFile pick_file(const std::string& title, std::uintptr_t owner) = 0;
  // A modal warning with a single OK button.
  virtual void show_warning(const std::string& text) = 0;
};

}  // namespace kv
