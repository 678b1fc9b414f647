#pragma once

// How receivers are published and found on the local network. The service
// talks to this interface only; Avahi implements it for the real network and
// a fake stands in for tests. Callbacks may run on any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vindle::nearby {

// One resolved service of the nearby type.
struct BrowseResult {
  std::string id;           // the same for the same service, different between services
  std::string serviceName;  // the name it was published under
  std::optional<std::map<std::string, std::string>> txt;  // absent without a TXT record
  std::string host;         // a numeric address to connect to
  std::uint16_t port = 0;
};

class NearbyDiscovery {
 public:
  using FailureHandler = std::function<void(const std::string& error)>;
  using ResultsHandler = std::function<void(std::vector<BrowseResult> results)>;

  virtual ~NearbyDiscovery() = default;

  // Publishes `name` of the nearby type on `port` with the TXT record `txt`,
  // replacing an earlier publication; `onFailed` reports a failure later on.
  virtual void publish(const std::string& name, std::uint16_t port, const std::map<std::string, std::string>& txt,
                       FailureHandler onFailed) = 0;
  virtual void unpublish() = 0;
  // Starts browsing; `onResults` receives the complete current set each time
  // it changes. Replaces an earlier browse.
  virtual void browse(ResultsHandler onResults, FailureHandler onFailed) = 0;
  // No callback of the browse runs once this returns.
  virtual void stopBrowsing() = 0;
};

}  // namespace vindle::nearby
