// The host's network path as the running engine sees it: whether IPv6 is
// usable (probed off the caller's thread, told to the engine only when it
// changes) and network changes (the engine and smart DNS start afresh).

#include "enginehost/native_core_bridge.h"
#include "enginehost/native_core_bridge_impl.h"

namespace vindle::enginehost {

void NativeCoreBridge::scheduleIPv6Probe() {
  if (!isRunning_.load()) return;
  bool pending = false;
  {
    std::lock_guard guard(ipv6StateLock_);
    pending = ipv6ProbePending_;
    ipv6ProbePending_ = false;
  }
  impl_->ipv6Queue.post([this, pending] { applyIPv6Probe(pending); });
}

void NativeCoreBridge::applyIPv6Probe(bool testServer) {
  NetworkFacts& network = *services_.network;
  bool global = network.hasGlobalIPv6Address();
  bool path = network.systemPathSupportsIPv6();
  auto word = [](bool b) { return std::string(b ? "true" : "false"); };
  if (global != path) {
    fileLog("IPv6 probe: signals disagree (global address=" + word(global) + ", system path=" + word(path) +
            ") — treating as unavailable");
  }
  bool result = global && path;
  if (result && testServer) result = network.testIPv6Server() != 0;

  std::lock_guard guard(lock_);
  if (engines_.empty() || !isRunning_.load()) return;
  bool changed = false;
  std::int64_t count = 0;
  {
    std::lock_guard ipv6Guard(ipv6StateLock_);
    if (result != supportsIPv6_) {
      supportsIPv6_ = result;
      ++ipv6TransitionCount_;
      changed = true;
    }
    count = ipv6TransitionCount_;
  }
  if (!changed) return;
  for (auto& engine : engines_) engine->setIPv6Available(result);
  fileLog("BRIDGE: only ipv6 support changed -> " + word(result) + " (ipv6 transition count " +
          std::to_string(count) + ")");
}

void NativeCoreBridge::notifyNetworkChanged() {
  std::map<std::string, std::vector<std::string>> policy;
  // The proxy sockets are bound to the interface of the default route: a
  // new one (the first link went down, the route moved) binds the next dials.
  std::uint32_t ifindex = services_.network->dnsInterfaceIndex();
  {
    std::lock_guard guard(lock_);
    if (engines_.empty() || !isRunning_.load()) return;
    for (auto& engine : engines_) {
      engine->setDNSInterface(ifindex);
      engine->networkChanged();
    }
    fileLog(ifindex != 0 ? "BRIDGE: network changed — new dials leave through interface " + std::to_string(ifindex)
                         : std::string("BRIDGE: network changed — no default route, dials wait for a path"));
    if (runningConfigJSON_) policy = nameserverPolicy(*runningConfigJSON_);
  }
  SmartDNSService& smart = *services_.smartDNS;
  if (smart.enabled() || smart.hasNameserverPolicy()) {
    smart.reloadConfiguration();
    smart.setNameserverPolicy(policy);
  }
}

}  // namespace vindle::enginehost
