/*
 * Turns Unix seconds into local calendar fields with localtime_r; a failed conversion gives a
 * default LocalTime at time 0.
 */
#include <time.h>

#include "base/journal.h"

namespace kv {

LocalTime local_time_of(std::int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  if (!::localtime_r(&t, &tm)) return with_utc_offset(LocalTime{}, 0);
  LocalTime lt{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
  return with_utc_offset(lt, unix_seconds);
}

}  // namespace kv
