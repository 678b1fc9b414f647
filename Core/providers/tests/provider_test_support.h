#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/proxy_server.h"
#include "net/subscription_networking.h"
#include "providers/mullvad_session.h"
#include "storage/mullvad_credential_storing.h"
#include "testing/https_vendor_mock.h"

namespace vindle::providers {

// Why a call failed, for a test's failure message: the vendor error's code
// or the transport's log line.
template <class O>
std::string failureOf(const O& outcome) {
  if (auto* e = outcome.error()) return "vendor error " + std::to_string(static_cast<int>(e->code));
  if (auto* t = outcome.transport()) return t->logLine();
  return {};
}

// Credential items in memory.
class MemoryCredentials final : public storage::MullvadCredentialStoring {
 public:
  bool store(std::string_view bytes, std::string_view name) override {
    std::lock_guard lock(mutex_);
    items_[std::string(name)] = std::string(bytes);
    return true;
  }
  std::optional<std::string> read(std::string_view name) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find(std::string(name));
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  bool remove(std::string_view name) override {
    std::lock_guard lock(mutex_);
    items_.erase(std::string(name));
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

// One vendor mock (and a second host for redirects) with a client transport
// that trusts their CA.
struct VendorFixture {
  testing::TestCertificates certificates;
  testing::HttpsVendorMock vendor{certificates};
  testing::HttpsVendorMock elsewhere{certificates};
  net::HttpSubscriptionNetworking network{net::HttpNetworkingOptions{.caFile = certificates.caFile()}};
  MemoryCredentials keychain;
  std::vector<ProxyServer> saved;

  bool start() { return vendor.start() && elsewhere.start(); }
  ServerSink sink() {
    return [this](const ProxyServer& server) { saved.push_back(server); };
  }
  std::vector<testing::RecordedRequest> requestsTo(const std::string& path) const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : vendor.requests()) {
      if (r.path() == path) out.push_back(r);
    }
    return out;
  }
};

}  // namespace vindle::providers
