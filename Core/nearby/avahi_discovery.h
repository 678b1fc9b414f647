#pragma once

// Nearby discovery through the system's Avahi daemon (its client library with
// a threaded poll of its own). Publication and browsing survive a daemon
// restart: both are set up again once the client reconnects.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// The key=value entries of a TXT record in its wire form (length-prefixed
// strings), as a resolver hands them on: a string without "=" is a key with
// an empty value, a later duplicate key replaces an earlier one. Nothing for
// bytes that are not such a record.
std::optional<std::map<std::string, std::string>> txtEntriesFromWire(std::string_view record);

}  // namespace vindle::nearby
