#pragma once

// Nearby discovery through the system's Avahi daemon (its client library with
// a threaded poll of its own). Publication and browsing survive a daemon
// restart: both are set up again once the client reconnects.

#include <memory>

#include "nearby/nearby_discovery.h"

namespace vindle::nearby {

class AvahiDiscovery final : public NearbyDiscovery {
 public:
  AvahiDiscovery();
  ~AvahiDiscovery() override;
  AvahiDiscovery(const AvahiDiscovery&) = delete;
  AvahiDiscovery& operator=(const AvahiDiscovery&) = delete;

  void publish(const std::string& name, std::uint16_t port, const std::map<std::string, std::string>& txt,
               FailureHandler onFailed) override;
  void unpublish() override;
  void browse(ResultsHandler onResults, FailureHandler onFailed) override;
  void stopBrowsing() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vindle::nearby
