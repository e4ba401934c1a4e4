// Asking the person at this computer: a modal question about a remote request, a warning.
#pragma once
#include <string>

namespace kv {

enum class Consent { refused, given };

// Both calls block until the person answers, so neither is ever made on the panel's window thread.
class PersonDesk {
 public:
  virtual ~PersonDesk() = default;
  // A modal Yes/No question about a remote request; given only for an explicit Yes.
  virtual Consent ask_remote_consent(const std::string& text) = 0;
  // A modal warning with a single OK button.
  virtual void show_warning(const std::string& text) = 0;
};

}  // namespace kv
