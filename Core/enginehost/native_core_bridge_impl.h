#pragma once

// The bridge's background work, shared by the files of the bridge: the
// serial queues that keep slow work off the engine's loop thread and the
// small pool that asks the system's resolvers. Private to the bridge.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "enginehost/native_core_bridge.h"
#include "storage/sqlite_store.h"
#include "support/serial_queue.h"

namespace vindle::enginehost {

struct NativeCoreBridge::Impl {
  SerialQueue connectionLogQueue{"com.tassowe.vindleproxy.connlog"};
  // Closed connections not stored yet: the loop adds, the queue stores them
  // in one transaction a batch. A store slower than the connections gets at
  // most kMaxPendingConnectionLogs waiting; the rest are dropped and counted.
  static constexpr std::size_t kMaxPendingConnectionLogs = 65536;
  std::mutex connectionLogLock;
  std::vector<storage::ConnectionLog> connectionLogPending;
  std::uint64_t connectionLogsDropped = 0;
  // DNS answers not stored yet, the same way (their own, smaller cap).
  static constexpr std::size_t kMaxPendingDNSLogs = 4096;
  std::vector<storage::DNSLog> dnsLogPending;
  std::uint64_t dnsLogsDropped = 0;
  SerialQueue captureQueue{"vindle.enginehost.capture"};
  SerialQueue scriptQueue{"vindle.enginehost.scripts"};
  SerialQueue ipv6Queue{"vindle.enginehost.ipv6"};

  // System resolution: at most kSystemDNSSlots lookups at once, one per name.
  std::mutex dnsLock;
  std::condition_variable dnsWake;
  std::condition_variable dnsIdle;
  std::deque<std::string> dnsPending;
  std::set<std::string> dnsInflight;
  std::vector<std::thread> dnsWorkers;
  std::size_t dnsBusy = 0;
  bool dnsStopping = false;
  std::shared_ptr<HostResolver> resolver;

  ~Impl() {
    {
      std::lock_guard lock(dnsLock);
      dnsStopping = true;
    }
    dnsWake.notify_all();
    for (auto& t : dnsWorkers) t.join();
  }
};

}  // namespace vindle::enginehost
