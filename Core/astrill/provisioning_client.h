#pragma once

// One exchange with the provisioning service: the sign-in text sealed for the
// service's key, POSTed over https (no redirects followed, body capped at
// 1 MiB), the sealed reply opened. Blocking.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "astrill/device_info.h"
#include "astrill/login_reply.h"
#include "astrill/provisioned_profile.h"
#include "astrill/provisioning_error.h"
#include "astrill/sealed_payload.h"
#include "net/subscription_networking.h"

namespace vindle::astrill {

inline constexpr std::size_t kMaxReplyBody = 1048576;

class ProvisioningClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Throws ProvisioningError::insecureEndpoint unless the endpoint is https
  // with a host.
  ProvisioningClient(std::string endpoint, RecipientKey recipient, net::SubscriptionNetworking& session,
                     std::chrono::milliseconds timeout, std::string userAgent, Headers extraHeaders = {});

  // The opened reply plaintext. Throws ProvisioningError; transport failures
  // other than a time-out come back as `transportError`.
  std::string send(const ProvisioningCredentials& credentials, const DeviceInfo& device) const;
  LoginReply signIn(const ProvisioningCredentials& credentials, const DeviceInfo& device, UnmaskingMasks masks) const;
  // One copy of a WireGuard template per WireGuard server of the reply.
  std::vector<ProxyServer> serverList(const ProvisioningCredentials& credentials, const ProxyServer& templateServer,
                                      const DeviceInfo& device, UnmaskingMasks masks) const;
  ProvisionedWireGuard provision(const ProvisioningCredentials& credentials, const DeviceInfo& device) const;
  ProxyServer provisionServer(const ProvisioningCredentials& credentials, const DeviceInfo& device) const;

  const std::string& endpoint() const { return endpoint_; }

 private:
  std::string endpoint_;
  RecipientKey recipient_;
  net::SubscriptionNetworking& session_;
  std::chrono::milliseconds timeout_;
  std::string userAgent_;
  Headers extraHeaders_;
};

// A transport failure other than a time-out, passed on with its kind;
// what() is its log line.
class TransportError final : public std::exception {
 public:
  explicit TransportError(net::FetchError error) : error_(std::move(error)), line_(error_.logLine()) {}
  const net::FetchError& error() const { return error_; }
  const char* what() const noexcept override { return line_.c_str(); }

 private:
  net::FetchError error_;
  std::string line_;
};

}  // namespace vindle::astrill
