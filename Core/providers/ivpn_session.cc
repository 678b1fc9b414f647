#include "providers/ivpn_session.h"

#include "support/text.h"

namespace vindle::providers {

namespace {

constexpr StringField<IVPNCredentials> kCredentialFields[] = {
    {"accountID", &IVPNCredentials::accountID},     {"sessionToken", &IVPNCredentials::sessionToken},
    {"privateKey", &IVPNCredentials::privateKey},   {"publicKey", &IVPNCredentials::publicKey},
    {"interfaceAddress", &IVPNCredentials::interfaceAddress}};

}  // namespace

Json IVPNCredentials::toJSON() const { return stringFieldsToJSON(*this, kCredentialFields); }

std::optional<IVPNCredentials> IVPNCredentials::fromJSON(const Json& object) {
  return stringFieldsFromJSON(object, kCredentialFields);
}

std::string IVPNSession::normalizeAccountID(std::string_view text) {
  std::string out;
  for (char c : trimmed(text)) {
    if (c == ' ') continue;
    out += ascii::toLower(c);
  }
  return out;
}

std::optional<IVPNCredentials> IVPNSession::storedCredentials() const {
  return item_.loadRecord<IVPNCredentials>();
}

IVPNOutcome<IVPNSignInResult> IVPNSession::signIn(const IVPNSignInRequest& request) {
  std::string account = normalizeAccountID(request.accountID);
  if (account.empty()) return IVPNError{IVPNError::Code::invalidAccount};
  auto keys = WireGuardKeyPair::generate();
  auto session = client_.newSession(account, keys.publicKey, request.captchaID, request.captcha, request.confirmation);
  if (!session) {
    if (const IVPNError* e = session.error()) {
      if (e->code == IVPNError::Code::captchaRequired) {
        return IVPNSignInResult{IVPNCaptcha{e->captchaID, e->captchaImage}};
      }
      if (e->code == IVPNError::Code::twoFactorRequired) return IVPNSignInResult{IVPNTwoFactor{}};
    }
    return session.failure<IVPNSignInResult>();
  }
  IVPNCredentials credentials{account, session->token, keys.privateKey, keys.publicKey,
                              session->interfaceAddress()};
  item_.save(credentials.toJSON());
  return IVPNSignInResult{IVPNSignedIn{credentials}};
}

void IVPNSession::signOut() {
  if (auto credentials = storedCredentials()) (void)client_.deleteSession(credentials->sessionToken);
  item_.remove();
}

IVPNOutcome<bool> IVPNSession::status() {
  auto credentials = storedCredentials();
  if (!credentials) return IVPNError{IVPNError::Code::invalidAccount};
  return client_.sessionStatus(credentials->sessionToken);
}

IVPNOutcome<IVPNCredentials> IVPNSession::rotateKey() {
  auto credentials = storedCredentials();
  if (!credentials) return IVPNError{IVPNError::Code::invalidAccount};
  auto keys = WireGuardKeyPair::generate();
  auto ip = client_.setPublicKey(credentials->sessionToken, keys.publicKey);
  if (!ip) return ip.failure<IVPNCredentials>();
  IVPNCredentials updated{credentials->accountID, credentials->sessionToken, keys.privateKey, keys.publicKey,
                          ivpnInterfaceAddress(ip.value())};
  item_.save(updated.toJSON());
  return updated;
}

IVPNOutcome<ProxyServer> IVPNSession::makeServer(const IVPNHost& host, const IVPNGateway& gateway,
                                                 const IVPNServerList& list, std::optional<std::int64_t> port,
                                                 const std::optional<std::string>& resolver) {
  auto credentials = storedCredentials();
  if (!credentials) return IVPNError{IVPNError::Code::invalidAccount};
  std::string dns = host.localDNS();
  if (resolver) {
    if (auto it = list.antiTrackerDNS.find(*resolver); it != list.antiTrackerDNS.end()) dns = it->second;
  }
  ProxyServer s = accountWireGuardServer({gateway.hostLabel(host), host.host, port.value_or(list.preferredPort()),
                                          host.publicKey, credentials->privateKey, credentials->interfaceAddress, dns});
  servers_(s);
  return s;
}

}  // namespace vindle::providers
