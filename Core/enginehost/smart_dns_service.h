#pragma once

// The bridge's smart-DNS service over the DNS services: real-IP and ECH
// lookups and "smartdns:" forwards go to the smart resolver; other forwarded
// queries go to one client per upstream text (DoT for "tls://" and "dot://",
// DoQ for "quic://" and "doq://", else DoH), kept for the life of the service.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "dns/smart_dns_resolver.h"
#include "enginehost/bridge_services.h"

namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::enginehost {

class NativeEngineLibrary;

class ResolverSmartDNS final : public SmartDNSService {
 public:
  // `options` gives the upstream sockets' mark and trust; the settings come
  // from `store` at every reload.
  // `markSource`, when given, is asked for the sockets' mark at each reload.
  ResolverSmartDNS(std::shared_ptr<dns::SmartDNSResolver> resolver, storage::AppGroupStore& store,
                   dns::SmartUpstreamOptions options, std::function<std::uint32_t()> markSource = {});
  ~ResolverSmartDNS() override;

  // The sink that pushes the resolver's answers into the running engine.
  static dns::SmartDNSSink engineSink(NativeEngineLibrary& library,
                                      std::function<void(std::string_view, std::string_view)> fileLog);

  bool enabled() override;
  bool hasNameserverPolicy() override;
  bool policyMatches(const std::string& name) override;
  void resolveRealIP(const std::string& name) override;
  void fetchECHConfig(const std::string& name) override;
  void forwardQuery(const std::vector<std::uint8_t>& query, const std::string& upstream,
                    std::function<void(std::optional<std::vector<std::uint8_t>>)> completion) override;
  void reloadConfiguration() override;
  void setNameserverPolicy(const std::map<std::string, std::vector<std::string>>& policy) override;
  std::optional<std::string> problem() override;

  dns::SmartDNSResolver& resolver() { return *resolver_; }

 private:
  struct ForwardClients;
  std::shared_ptr<dns::SmartDNSResolver> resolver_;
  storage::AppGroupStore& store_;
  dns::SmartUpstreamOptions options() const;

  mutable std::mutex optionsLock_;
  dns::SmartUpstreamOptions options_;
  std::function<std::uint32_t()> markSource_;
  std::shared_ptr<ForwardClients> clients_;
};

}  // namespace vindle::enginehost
