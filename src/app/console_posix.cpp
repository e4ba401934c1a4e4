#include "app/console.h"

namespace kv {

void attach_parent_console_if_unset() {}

}  // namespace kv
