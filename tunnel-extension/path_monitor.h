#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "netlink.h"
#include "support/serial_queue.h"
#include "support/stoppable_wait.h"
#include "support/unique_fd.h"

namespace vindle::tunnel {

// Coalesces bursts of changes: the first notify() arms a timer of `delay`, and
// every notify() until it fires joins that one run. A notify() while the action
// runs arms the next run. Actions run on `executor`, so they never overlap when
// the executor is serial.
class ChangeCoalescer {
 public:
  ChangeCoalescer(Executor& executor, Duration delay, std::function<void()> action);
  ~ChangeCoalescer();
  ChangeCoalescer(const ChangeCoalescer&) = delete;
  ChangeCoalescer& operator=(const ChangeCoalescer&) = delete;

  void notify();
  void cancel();

 private:
  struct State {
    std::mutex mutex;
    bool armed = false;
    bool cancelled = false;
    TimerId timer = 0;
  };
  Executor& executor_;
  Duration delay_;
  std::function<void()> action_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Which rtnetlink notifications count as a change of the host's network: our
// own TUN and our own routing table are ignored, or every re-apply would
// trigger the next one.
struct NetworkChangeFilter {
  int ignoredIfindex = 0;
  std::uint32_t ignoredTable = 0;
};

bool isRelevantNetworkChange(const nlmsghdr* message, const NetworkChangeFilter& filter);

// Watches links, addresses and routes (IPv4 and IPv6) of the calling thread's
// network namespace and calls `onChange` on its serial queue, coalesced over
// `delay`. The filter can be changed while running (the TUN index is known only
// after the first apply).
class PathMonitor {
 public:
  PathMonitor(Duration delay, std::function<void()> onChange);
  ~PathMonitor();
  PathMonitor(const PathMonitor&) = delete;
  PathMonitor& operator=(const PathMonitor&) = delete;

  std::error_code start();
  void stop();
  void setFilter(NetworkChangeFilter filter);

 private:
  void run();

  SerialQueue queue_{"com.tassowe.vindleproxy.tunnel.pathmonitor"};
  ChangeCoalescer coalescer_;
  NetlinkSocket socket_;
  StoppableThread worker_;
  std::mutex filterMutex_;
  NetworkChangeFilter filter_;
};

}  // namespace vindle::tunnel
