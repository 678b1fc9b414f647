#pragma once

// The Astrill account of this process: signs in through the provisioning
// service, keeps the last reply in memory (never on disk) and the
// credentials in the credential file item "astrill-credentials", lists the
// account's servers, saves a listed server as a WireGuard (after the UDP
// authentication) or OpenWeb record, refreshes saved servers when due and
// authenticates them again before a connect.
//
// Each call is blocking; calls may come from several threads. The reply is
// a shared_ptr<const> swapped under a mutex; the blocking authentication runs
// on a worker thread while no lock is held.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "astrill/login_reply.h"
#include "astrill/server_auth_client.h"
#include "astrill/server_records.h"
#include "model/proxy_server.h"
#include "storage/mullvad_credential_storing.h"

namespace vindle::astrill {

inline constexpr std::string_view kCredentialsItem = "astrill-credentials";

struct AstrillCredentials {
  std::string username;
  std::string password;
  bool operator==(const AstrillCredentials&) const = default;
};

// Where saved servers go: appended, or replaced by id.
class ServerSink {
 public:
  virtual ~ServerSink() = default;
  virtual void addServer(const ProxyServer& server) = 0;
  virtual void saveServer(const ProxyServer& server) = 0;
};

class AstrillSession {
 public:
  using SignInCall = std::function<LoginReply(const std::string& username, const std::string& password)>;
  using AuthCall = std::function<ServerAuthOutcome(const ProvisioningServer&, const LoginReply&)>;
  using Clock = std::function<Date()>;

  AstrillSession(storage::MullvadCredentialStoring& keychain, ServerSink& servers, SignInCall signIn, AuthCall authenticate,
                 AuthCall connectAuth, Clock now = [] { return Date::now(); });

  std::optional<AstrillCredentials> storedCredentials() const;
  // The WireGuard servers of the new reply. Throws ProvisioningError (an
  // empty user name or password is `unauthorized`), the sign-in's error, or
  // storage::ServerStoreError (credentialsNotWritten, signed out) when the
  // credential store cannot keep a new sign-in.
  std::vector<ProvisioningServer> signIn(const std::string& username, const std::string& password);
  std::optional<std::vector<ProvisioningServer>> restoreSession();
  std::vector<ProvisioningServer> servers(Transport transport) const;
  void signOut();
  ProxyServer addServer(const ProvisioningServer& entry);
  std::optional<ProxyServer> reauthenticate(const ProxyServer& saved, bool force, Date now);
  // nullopt for a server that is not an Astrill server; otherwise the saved
  // server and the authenticated UDP socket (-1 for OpenWeb), which the
  // caller owns.
  std::optional<std::pair<ProxyServer, int>> authenticateForConnect(const ProxyServer& saved, Date now);

  std::shared_ptr<const LoginReply> reply() const;

 private:
  void setReply(std::shared_ptr<const LoginReply> reply);
  std::shared_ptr<const LoginReply> signInWithStored();
  ServerAuthOutcome runOffThread(const AuthCall& call, const ProvisioningServer& entry,
                                 std::shared_ptr<const LoginReply> reply) const;
  std::pair<ProxyServer, int> connectAttempt(const ProxyServer& saved, std::int64_t sid,
                                             std::shared_ptr<const LoginReply> reply, Date now);

  storage::MullvadCredentialStoring& keychain_;
  ServerSink& servers_;
  SignInCall signInCall_;
  AuthCall authenticate_;
  AuthCall connectAuth_;
  Clock now_;
  mutable std::mutex mutex_;
  std::shared_ptr<const LoginReply> reply_;
};

}  // namespace vindle::astrill
