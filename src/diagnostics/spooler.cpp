#include "diagnostics/spooler.h"

#include "words/words.h"

namespace kv {

std::string start_print_spooler(SpoolerOps& ops) {
  Result<std::string> dir = ops.system_directory();
  // An invalid directory text is a different failure from an unreadable one, but the state is
  // still checked first: someone else may have started the spooler meanwhile.
  const bool readable = dir.has_value() || dir.error().kind == ErrorKind::invalid_data;
  if (!readable || ops.query_spooler_state() != spooler_stopped) return std::string(words::state_changed);
  if (!dir) return std::string(words::unavailable);

  const std::int64_t launched = ops.shell_execute_runas(*dir + "\\sc.exe", "start Spooler", *dir);
  if (launched <= 32) return std::string(words::not_confirmed);

  // The launched tool is not waited for: its exit code says little, the service state says it all.
  for (int i = 0; i < spooler_polls; ++i) {
    if (ops.query_spooler_state() == spooler_running) return std::string(words::print_started);
    ops.sleep_ms(spooler_poll_ms);
  }
  return std::string(words::unverified);
}

}  // namespace kv
