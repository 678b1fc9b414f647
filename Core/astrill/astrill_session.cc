#include "astrill/astrill_session.h"

#include <unistd.h>

#include <future>

#include "links/uri_parser.h"
#include "storage/server_repository.h"
#include "support/json.h"
#include "support/text.h"

namespace vindle::astrill {

namespace {

using K = ProvisioningError::Kind;

const ProvisioningServer* firstWireGuard(const LoginReply& reply, std::int64_t sid) {
  for (const auto& s : reply.servers) {
    if (s.proto == ProvisioningServer::Proto::wireGuard && s.sid == sid && s.ip) return &s;
  }
  return nullptr;
}

const ProvisioningServer* firstOpenWeb(const LoginReply& reply, std::int64_t sid) {
  for (const auto& s : reply.servers) {
    if (s.sid == sid && isOpenWebUsable(s, reply)) return &s;
  }
  return nullptr;
}

}  // namespace

AstrillSession::AstrillSession(storage::MullvadCredentialStoring& keychain, ServerSink& servers, SignInCall signIn,
                               AuthCall authenticate, AuthCall connectAuth, Clock now)
    : keychain_(keychain),
      servers_(servers),
      signInCall_(std::move(signIn)),
      authenticate_(std::move(authenticate)),
      connectAuth_(std::move(connectAuth)),
      now_(std::move(now)) {}

std::shared_ptr<const LoginReply> AstrillSession::reply() const {
  std::lock_guard lock(mutex_);
  return reply_;
}

void AstrillSession::setReply(std::shared_ptr<const LoginReply> reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

std::optional<AstrillCredentials> AstrillSession::storedCredentials() const {
  auto bytes = keychain_.read(kCredentialsItem);
  if (!bytes) return std::nullopt;
  Json json = Json::parse(*bytes, nullptr, false);
  if (!json.is_object() || !json.contains("username") || !json.contains("password") ||
      !json["username"].is_string() || !json["password"].is_string()) {
    return std::nullopt;
  }
  return AstrillCredentials{json["username"].get<std::string>(), json["password"].get<std::string>()};
}

std::vector<ProvisioningServer> AstrillSession::signIn(const std::string& username, const std::string& password) {
  std::string user(ascii::trim(username));
  if (user.empty() || password.empty()) throw ProvisioningError(K::unauthorized);
  auto reply = std::make_shared<const LoginReply>(signInCall_(user, password));
  setReply(reply);
  Json json = {{"username", user}, {"password", password}};
  // The next start signs in from what the credential file holds: a sign-in
  // it cannot keep (one it holds already needs no write) is not one.
  if (!keychain_.store(json.dump(), kCredentialsItem) && storedCredentials() != AstrillCredentials{user, password}) {
    setReply(nullptr);
    throw storage::ServerStoreError(storage::ServerStoreError::Kind::credentialsNotWritten);
  }
  return listedServers(*reply, Transport::udp);
}

std::optional<std::vector<ProvisioningServer>> AstrillSession::restoreSession() {
  auto stored = storedCredentials();
  if (!stored) return std::nullopt;
  return signIn(stored->username, stored->password);
}

std::vector<ProvisioningServer> AstrillSession::servers(Transport transport) const {
  auto current = reply();
  if (!current) return {};
  return listedServers(*current, transport);
}

void AstrillSession::signOut() {
  setReply(nullptr);
  keychain_.remove(kCredentialsItem);
}

ServerAuthOutcome AstrillSession::runOffThread(const AuthCall& call, const ProvisioningServer& entry,
                                               std::shared_ptr<const LoginReply> reply) const {
  // The worker holds its own copies; no lock of the session is held while it runs.
  return std::async(std::launch::async, [call, entry, reply] { return call(entry, *reply); }).get();
}

ProxyServer AstrillSession::addServer(const ProvisioningServer& entry) {
  auto current = reply();
  if (!current) throw ProvisioningError(K::unauthorized);
  ProxyServer record;
  if (entry.proto == ProvisioningServer::Proto::openWeb) {
    record = makeOpenWebServer(entry, *current, now_());
  } else {
    auto outcome = runOffThread(authenticate_, entry, current);
    if (outcome.socket >= 0) ::close(outcome.socket);
    Date now = now_();
    record = URIParser::parse(outcome.config);
    markWireGuardServer(record, entry, now);
  }
  servers_.addServer(record);
  return record;
}

std::shared_ptr<const LoginReply> AstrillSession::signInWithStored() {
  auto stored = storedCredentials();
  if (!stored) throw ProvisioningError(K::unauthorized);
  signIn(stored->username, stored->password);
  auto current = reply();
  if (!current) throw ProvisioningError(K::unauthorized);
  return current;
}

std::optional<ProxyServer> AstrillSession::reauthenticate(const ProxyServer& saved, bool force, Date now) {
  auto sid = astrillSid(saved);
  if (!sid) return std::nullopt;
  if (!force && !needsReauthentication(saved, now)) return std::nullopt;
  auto current = signInWithStored();
  ProxyServer record;
  if (saved.type == ProxyProtocol::openWeb) {
    const auto* entry = firstOpenWeb(*current, *sid);
    if (!entry) throw ProvisioningError(K::invalidResponse);
    record = makeOpenWebServer(*entry, *current, now);
  } else {
    const auto* entry = firstWireGuard(*current, *sid);
    if (!entry) throw ProvisioningError(K::invalidResponse);
    auto outcome = runOffThread(authenticate_, *entry, current);
    if (outcome.socket >= 0) ::close(outcome.socket);
    record = URIParser::parse(outcome.config);
    markWireGuardServer(record, *entry, now);
  }
  ProxyServer merged = mergeServer(record, saved);
  servers_.saveServer(merged);
  return merged;
}

std::pair<ProxyServer, int> AstrillSession::connectAttempt(const ProxyServer& saved, std::int64_t sid,
                                                           std::shared_ptr<const LoginReply> current, Date now) {
  const auto* entry = firstWireGuard(*current, sid);
  if (!entry) throw ProvisioningError(K::invalidResponse);
  auto outcome = runOffThread(connectAuth_, *entry, current);
  if (outcome.socket < 0) throw ServerAuthError::socket(9);
  ProxyServer record;
  try {
    record = URIParser::parse(outcome.config);
  } catch (...) {
    ::close(outcome.socket);
    throw;
  }
  markWireGuardServer(record, *entry, now);
  ProxyServer merged = mergeServer(record, saved);
  servers_.saveServer(merged);
  return {merged, outcome.socket};
}

std::optional<std::pair<ProxyServer, int>> AstrillSession::authenticateForConnect(const ProxyServer& saved,
                                                                                    Date now) {
  auto sid = astrillSid(saved);
  if (!sid) return std::nullopt;
  auto current = reply();
  if (saved.type == ProxyProtocol::openWeb) {
    if (!current) current = signInWithStored();
    const auto* entry = firstOpenWeb(*current, *sid);
    if (!entry) throw ProvisioningError(K::invalidResponse);
    ProxyServer merged = mergeServer(makeOpenWebServer(*entry, *current, now), saved);
    servers_.saveServer(merged);
    return std::pair{merged, -1};
  }
  if (current) {
    try {
      return connectAttempt(saved, *sid, current, now);
    } catch (const ServerAuthError& e) {
      if (e.kind() != ServerAuthError::Kind::rejected) throw;
    } catch (const ProvisioningError&) {
    }
  }
  return connectAttempt(saved, *sid, signInWithStored(), now);
}

}  // namespace vindle::astrill
