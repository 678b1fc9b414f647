#pragma once

// The provisioning service's values, read from the "astrill.*" settings (none
// is built in), the device description built from this machine and the
// settings, and the composition of a session over the real storage and
// network.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "astrill/astrill_session.h"
#include "astrill/device_info.h"
#include "net/subscription_networking.h"

namespace vindle::storage {
class AppGroupStore;
class ServerRepository;
}  // namespace vindle::storage

namespace vindle::astrill {

struct ServiceSettings {
  std::string endpoint;
  std::string trustedHost;
  std::string serviceKey;  // base64 SubjectPublicKeyInfo
  std::string userAgent;
  std::string brand;
  UnmaskingMasks masks;
  std::string appPlatform = "iOS";
  std::string osName = "macOS";
  std::string appVersion = kDefaultAppVersion;
};

// nullopt while any of the service's values is missing or unreadable.
std::optional<ServiceSettings> loadServiceSettings(storage::AppGroupStore& store);
// Decimal, or hexadecimal after "0x"; 32 bits.
std::optional<std::uint32_t> parseMask(std::string_view text);

// This device: did and hid are made once and kept in the settings.
DeviceInfo currentDevice(storage::AppGroupStore& store, const ServiceSettings& settings, const std::string& username);

// addServer throws storage::ServerStoreError when the list could not be
// written; saveServer logs it at error level.
class RepositorySink final : public ServerSink {
 public:
  explicit RepositorySink(storage::ServerRepository& repository) : repository_(repository) {}
  void addServer(const ProxyServer& server) override;
  void saveServer(const ProxyServer& server) override;

 private:
  storage::ServerRepository& repository_;
};

struct SessionOptions {
  net::HttpNetworkingOptions networking;  // caFile for tests, socketMark in the helper
  std::optional<std::uint32_t> authSocketMark;
};

// A session whose sign-in reads the settings at each call (ProvisioningError
// notConfigured when they are missing; nothing is sent then).
std::unique_ptr<AstrillSession> makeAstrillSession(storage::AppGroupStore& store,
                                                   storage::MullvadCredentialStoring& keychain, ServerSink& servers,
                                                   SessionOptions options = {});

}  // namespace vindle::astrill
