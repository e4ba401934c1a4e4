/*
 * Turns Unix seconds into local calendar fields by way of FILETIME and SYSTEMTIME; if either
 * conversion fails, the result is a default LocalTime.
 */
#include <windows.h>

#include "base/journal.h"

namespace kv {

LocalTime local_time_of(std::int64_t unix_seconds) {
  // FILETIME counts 100 ns steps from 1601-01-01, 11644473600 s before 1970.
  const ULONGLONG ticks = (static_cast<ULONGLONG>(unix_seconds) + 11644473600ULL) * 10000000ULL;
  // FILETIME takes the low 32 bits first, then the high 32.
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    return with_utc_offset(LocalTime{}, 0);
  LocalTime lt{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, 0};
  return with_utc_offset(lt, unix_seconds);
}

}  // namespace kv
