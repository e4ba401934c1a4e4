#include "desktop/handover.h"

namespace kv {

// The panel is a Windows window; natively there is none to ask.
std::optional<SystemSample> fetch_shared_sample() { return std::nullopt; }

}  // namespace kv
