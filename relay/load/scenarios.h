// The measurements: one pair beside direct TCP (single), and many pairs from worker processes,
// idle or each moving bytes both ways (idle, bulk).
#pragma once
#include <cstddef>
#include <cstdint>

#include "options.h"
#include "relay_process.h"

namespace kv::relay::load {

void scenario_single(const Options& o, const Relay& relay);
// `bytes` 0: the pairs are only held for `hold` seconds.
void scenario_pairs(const Options& o, const Relay& relay, const char* name, std::size_t pairs,
                    std::uint64_t bytes, double hold);

}  // namespace kv::relay::load
