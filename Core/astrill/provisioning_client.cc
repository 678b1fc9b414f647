#include "astrill/provisioning_client.h"

#include "support/text.h"
#include "support/url.h"

namespace vindle::astrill {

namespace {

using K = ProvisioningError::Kind;

void setHeader(ProvisioningClient::Headers& headers, std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return ascii::equalsIgnoringCase(h.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace

ProvisioningClient::ProvisioningClient(std::string endpoint, RecipientKey recipient,
                                       net::SubscriptionNetworking& session, std::chrono::milliseconds timeout,
                                       std::string userAgent, Headers extraHeaders)
    : endpoint_(std::move(endpoint)),
      recipient_(std::move(recipient)),
      session_(session),
      timeout_(timeout),
      userAgent_(std::move(userAgent)),
      extraHeaders_(std::move(extraHeaders)) {
  auto url = parseURL(endpoint_);
  std::string scheme = url ? url->scheme : "";
  if (!url || !ascii::equalsIgnoringCase(scheme, "https") || url->host().empty()) {
    throw ProvisioningError(ProvisioningError::Kind::insecureEndpoint);
  }
}

std::string ProvisioningClient::send(const ProvisioningCredentials& credentials, const DeviceInfo& device) const {
  std::string message = loginMessage(device, credentials);
  std::string secret = makeSessionSecret();
  std::string body = sealBody(message, recipient_, secret);
  auto session = SealedSession::fromSecret(secret);
  if (!session) throw ProvisioningError(K::sealingFailed);

  net::FetchRequest request;
  request.method = "POST";
  request.url = endpoint_;
  request.body = std::move(body);
  request.redirects = net::RedirectPolicy::none;
  request.timeout = timeout_;
  request.maxBodyBytes = kMaxReplyBody;
  Headers headers;
  for (const auto& [name, value] : extraHeaders_) setHeader(headers, name, value);
  setHeader(headers, "Content-Type", "application/octet-stream");
  setHeader(headers, "Accept", "*/*");
  setHeader(headers, "Accept-Language", "en-US,en;q=0.9");
  setHeader(headers, "User-Agent", userAgent_);
  request.headers = std::move(headers);

  auto result = session_.data(request);
  if (result.error) {
    if (result.error->timedOut()) throw ProvisioningError(K::timedOut);
    if (result.error->code == net::FetchErrorCode::tooLarge) throw ProvisioningError(K::responseTooLarge);
    throw TransportError(*result.error);
  }
  if (!result.response) throw ProvisioningError(K::invalidResponse);
  int status = result.response->status;
  if (status == 401 || status == 403) throw ProvisioningError(K::unauthorized);
  if (status != 200) throw ProvisioningError::http(status);
  if (result.response->body.size() > kMaxReplyBody) throw ProvisioningError(K::responseTooLarge);
  return openReply(result.response->body, *session);
}

LoginReply ProvisioningClient::signIn(const ProvisioningCredentials& credentials, const DeviceInfo& device,
                                      UnmaskingMasks masks) const {
  return LoginReply::fromData(send(credentials, device), masks);
}

std::vector<ProxyServer> ProvisioningClient::serverList(const ProvisioningCredentials& credentials,
                                                      const ProxyServer& templateServer, const DeviceInfo& device,
                                                      UnmaskingMasks masks) const {
  return signIn(credentials, device, masks).wireGuardProxyServers(templateServer);
}

ProvisionedWireGuard ProvisioningClient::provision(const ProvisioningCredentials& credentials,
                                                   const DeviceInfo& device) const {
  return ProvisionedWireGuard::fromReply(send(credentials, device));
}

ProxyServer ProvisioningClient::provisionServer(const ProvisioningCredentials& credentials,
                                                const DeviceInfo& device) const {
  return provision(credentials, device).makeServer();
}

}  // namespace vindle::astrill
