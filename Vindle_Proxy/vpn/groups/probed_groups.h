#pragma once

// The group store the programs run: the groups `backend` reads (the stored
// state's, through a StoredGroupBackend the caller keeps for the store's
// life), members probed by a TCP connect over the default probe route (5 s at
// most). Kept in a header so that only the programs that probe link the
// prober.

#include <memory>
#include <string>

#include "probe/latency_probe.h"
#include "vpn/groups/stored_groups.h"

namespace vindle::vpn {

inline std::unique_ptr<GroupStore> makeStoredGroupStore(GroupBackend& backend, Executor& main, Executor& probes,
                                                        GroupStore::Hooks hooks) {
  return std::make_unique<GroupStore>(
      backend, main, probes,
      [](const std::string& host, int port) {
        return probe::LatencyProbe::tcpLatency(host, port, probe::Seconds(5.0), probe::defaultProbeRoute());
      },
      systemClock(), std::move(hooks));
}

}  // namespace vindle::vpn
