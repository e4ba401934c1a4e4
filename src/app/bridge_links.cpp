#include "app/bridge_links.h"

#include "screen/input.h"

namespace kv {

bool DeskBridgeLinks::inject_on_single_monitor(std::string_view command) {
  auto event = parse_input(command);
  return event && kv::inject_on_single_monitor(desk_, *event);
}

}  // namespace kv
