// The measurements: one pair beside direct TCP (single), and many pairs from worker processes,
// idle or each moving bytes both ways (idle, bulk).
#pragma once
#include <cstddef>
#include <cstdint>

#include "options.h"
#include "relay_process.h"

namespace kv::relay::load {

struct PairFigures {
  double mib = 0;  // received in all
  double seconds = 0;
  double cpu_seconds = 0;  // the relay's, during the transfer
  std::uint64_t failed = 0;
};

struct MeetFigures {
  std::uint64_t meetings = 0;
  std::uint64_t failed = 0;
  double seconds = 0;
  double cpu_seconds = 0;
};

void scenario_single(const Options& o, const Relay& relay);
// `bytes` 0: the pairs are only held for `hold` seconds.
PairFigures scenario_pairs(const Options& o, const Relay& relay, const char* name, std::size_t pairs,
                           std::uint64_t bytes, double hold);
// Short meetings as fast as the clients make them: two connections, hellos, one byte, close.
MeetFigures scenario_meet(const Options& o, const Relay& relay);

}  // namespace kv::relay::load
