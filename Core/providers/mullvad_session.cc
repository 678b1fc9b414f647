#include "providers/mullvad_session.h"

#include "providers/provider_support.h"

namespace vindle::providers {

namespace {

constexpr StringField<MullvadCredentials> kCredentialFields[] = {
    {"accountNumber", &MullvadCredentials::accountNumber}, {"deviceID", &MullvadCredentials::deviceID},
    {"privateKey", &MullvadCredentials::privateKey},       {"publicKey", &MullvadCredentials::publicKey},
    {"interfaceAddress", &MullvadCredentials::interfaceAddress}};

}  // namespace

Json MullvadCredentials::toJSON() const { return stringFieldsToJSON(*this, kCredentialFields); }

std::optional<MullvadCredentials> MullvadCredentials::fromJSON(const Json& object) {
  return stringFieldsFromJSON(object, kCredentialFields);
}

MullvadSession::MullvadSession(MullvadClient client, storage::MullvadCredentialStoring& keychain, ServerSink servers,
                               const Clock& clock)
    : client_(std::move(client)), item_(keychain, std::string(kCredentialItem)), servers_(std::move(servers)),
      clock_(clock) {}

std::optional<MullvadCredentials> MullvadSession::storedCredentials() const {
  return item_.loadRecord<MullvadCredentials>();
}

std::optional<MullvadToken> MullvadSession::cachedToken(const std::string& accountNumber) const {
  std::lock_guard lock(lock_);
  auto it = tokens_.find(accountNumber);
  if (it == tokens_.end()) return std::nullopt;
  return it->second;
}

void MullvadSession::setCachedToken(const std::string& accountNumber, MullvadToken token) {
  std::lock_guard lock(lock_);
  tokens_[accountNumber] = std::move(token);
}

MullvadOutcome<MullvadToken> MullvadSession::accessToken(const std::string& accountNumber) {
  std::string number = normalizedMullvadAccountNumber(accountNumber);
  Date now = Date::fromTimePoint(clock_.now());
  if (auto cached = cachedToken(number); cached && cached->isValid(now, kTokenMarginSeconds)) return *cached;
  auto fresh = client_.authenticate(number);
  if (fresh) setCachedToken(number, fresh.value());
  return fresh;
}

MullvadOutcome<MullvadSignInResult> MullvadSession::signIn(std::string_view accountNumber) {
  std::string number = normalizedMullvadAccountNumber(accountNumber);
  if (number.empty()) return MullvadError{MullvadError::Code::invalidAccount};
  auto token = client_.authenticate(number);
  if (!token) return token.failure<MullvadSignInResult>();
  setCachedToken(number, token.value());
  auto account = client_.account(token.value());
  if (!account) return account.failure<MullvadSignInResult>();
  auto keys = WireGuardKeyPair::generate();
  auto device = client_.addDevice(keys.publicKey, token.value());
  if (!device) {
    if (device.error() && device.error()->code == MullvadError::Code::deviceLimitReached) {
      auto list = client_.devices(token.value());
      if (!list) return list.failure<MullvadSignInResult>();
      std::lock_guard lock(lock_);
      pendingAccount_ = number;
      return MullvadSignInResult{MullvadDeviceLimit{account.value(), list.value()}};
    }
    return device.failure<MullvadSignInResult>();
  }
  MullvadCredentials credentials{number, device->id, keys.privateKey, keys.publicKey, device->addresses()};
  item_.save(credentials.toJSON());
  {
    std::lock_guard lock(lock_);
    pendingAccount_.reset();
  }
  return MullvadSignInResult{MullvadSignedIn{account.value()}};
}

void MullvadSession::signOut() {
  if (auto credentials = storedCredentials()) {
    auto token = accessToken(credentials->accountNumber);
    if (token) (void)client_.removeDevice(credentials->deviceID, token.value());
  }
  item_.remove();
  std::lock_guard lock(lock_);
  tokens_.clear();
  pendingAccount_.reset();
}

MullvadOutcome<MullvadAccount> MullvadSession::account() {
  auto credentials = storedCredentials();
  if (!credentials) return MullvadError{MullvadError::Code::unauthorized};
  auto token = accessToken(credentials->accountNumber);
  if (!token) return token.failure<MullvadAccount>();
  return client_.account(token.value());
}

MullvadOutcome<std::vector<MullvadDevice>> MullvadSession::devices() {
  auto credentials = storedCredentials();
  if (!credentials) return MullvadError{MullvadError::Code::unauthorized};
  auto token = accessToken(credentials->accountNumber);
  if (!token) return token.failure<std::vector<MullvadDevice>>();
  return client_.devices(token.value());
}

MullvadOutcome<Done> MullvadSession::removeDevice(const std::string& deviceID) {
  std::optional<std::string> number;
  if (auto credentials = storedCredentials()) {
    number = credentials->accountNumber;
  } else {
    std::lock_guard lock(lock_);
    // Only the attempt's own token: a removal never signs in anew.
    if (pendingAccount_ && tokens_.count(*pendingAccount_)) number = pendingAccount_;
  }
  if (!number) return MullvadError{MullvadError::Code::unauthorized};
  auto token = accessToken(*number);
  if (!token) return token.failure<Done>();
  return client_.removeDevice(deviceID, token.value());
}

MullvadOutcome<ProxyServer> MullvadSession::makeServer(const MullvadRelay& relay, const MullvadRelayList& list) {
  auto credentials = storedCredentials();
  if (!credentials) return MullvadError{MullvadError::Code::unauthorized};
  MullvadDevice device;
  device.id = credentials->deviceID;
  device.pubkey = credentials->publicKey;
  device.ipv4Address = credentials->interfaceAddress;
  device.hijackDNS = true;
  ProxyServer server = buildServer(relay, list, device, credentials->privateKey, 51820, std::nullopt);
  servers_(server);
  return server;
}

ProxyServer MullvadSession::buildServer(const MullvadRelay& relay, const MullvadRelayList& list,
                                        const MullvadDevice& device, const std::string& privateKey,
                                        std::int64_t port, std::optional<std::int64_t> mtu) {
  ProxyServer s = accountWireGuardServer({list.displayName(relay), relay.ipv4AddrIn, port, relay.publicKey, privateKey,
                                          device.addresses(), list.ipv4Gateway});
  s.wgMTU = mtu;
  return s;
}

}  // namespace vindle::providers
