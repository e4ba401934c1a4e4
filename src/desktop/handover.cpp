#include "desktop/handover.h"

#include <array>

namespace kv {
namespace {

constexpr std::int64_t handover_refused = -1;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool share_is_open(bool phone_paired, bool sample_held, std::optional<Instant> share_deadline, Instant now) {
  return !phone_paired && sample_held && share_deadline && now < *share_deadline;
}

std::int64_t answer_handover(std::uint64_t index, std::int64_t token, const ShareView& view) {
  if (!view.open) return handover_refused;
  if (index == 0) return static_cast<std::int64_t>(view.token);
  if (index <= SystemSample::field_count && static_cast<std::uint64_t>(token) == view.token)
    return static_cast<std::int64_t>(view.sample.fields()[index - 1]);
  return handover_refused;
}

std::optional<SystemSample> collect_shared_sample(const HandoverSend& send) {
  const auto token = send(0, 0);
  if (!token || *token == handover_refused || *token == 0) return std::nullopt;

  std::array<std::uint64_t, SystemSample::field_count> fields{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto field = send(i + 1, *token);
    if (!field || *field == handover_refused) return std::nullopt;
    fields[i] = static_cast<std::uint64_t>(*field);
  }

  // The share may have been revoked or renewed while the fields were copied.
  const auto again = send(0, 0);
  if (!again || *again != *token) return std::nullopt;
  return SystemSample::from_fields(fields);
}

bool same_executable_path(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace kv
