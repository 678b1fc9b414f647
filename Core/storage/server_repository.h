#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/proxy_server.h"
#include "model/subscription.h"
#include "storage/credential_store.h"
#include "storage/settings_store.h"
#include "support/clock.h"
#include "support/locked_callback.h"
#include "support/serial_queue.h"

namespace vindle::storage {

// Why an import stored nothing.
class ServerStoreError : public std::runtime_error {
 public:
  enum class Kind {
    credentialsRefused,   // "credentials.plist" is not a file this process may use
    credentialsNotWritten,
    listNotWritten,
  };
  explicit ServerStoreError(Kind kind);
  // The desktop program and the command line word the kind (the shared
  // directory's own problem first, when it has one: it fails every file).
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The user's servers ("proxy-servers", passwords kept apart as credential
// items "proxy-server-password-<lower-case id>", the other secrets (WireGuard
// private and pre-shared keys, secret options) as
// "proxy-server-secret-<lower-case id>-<field>"), the server subscriptions and
// the default server. A list still holding those secrets is read as it stands
// and loses them on its next write.
//
// Every change of the list is one read-modify-write held under the
// repository's lock and an advisory lock on the list's file, so the
// application and the tunnel helper saving at once lose no update, and it reads
// and rewrites the credential file once however many servers it touches.
//
// The secrets of servers being added are written before the list. Their ids
// are noted first in "proxy-servers-pending" and the note is cleared once the
// list is written, so a save cut short (a killed process, a failed list write)
// leaves secrets the next save recognises and removes.
class ServerRepository {
 public:
  enum class ImportKind { added, updated, unchanged };
  struct ImportOutcome {
    ImportKind kind;
    Uuid id;
    bool operator==(const ImportOutcome&) const = default;
  };

  static constexpr std::string_view kServersKey = "proxy-servers";
  static constexpr std::string_view kSubscriptionsKey = "proxy-subscriptions";
  // Credential item of a subscription's whole URL (it may carry a token):
  // this prefix and the lower-case id. The list keeps only its scheme and host.
  static constexpr std::string_view kSubscriptionURLCredentialPrefix = "proxy-subscription-url-";
  static constexpr std::string_view kDefaultServerKey = "default-server-id";
  static constexpr std::string_view kLocalOnlyKey = "default-server-local-only";
  static constexpr std::string_view kPendingKey = "proxy-servers-pending";

  static ServerRepository& shared();
  // Change notifications ("ServerRepositoryDidChange") run on `notifyExecutor`
  // (the application's main loop); without one on a queue of the repository.
  ServerRepository(AppGroupStore& store, KeychainStore& keychain, Executor* notifyExecutor = nullptr,
                   const Clock& clock = systemClock());
  ~ServerRepository();
  ServerRepository(const ServerRepository&) = delete;
  ServerRepository& operator=(const ServerRepository&) = delete;

  std::vector<ProxyServer> servers();
  // Writes a whole list; the caller holds lock(). Strict: throws
  // ServerStoreError when the passwords or the list could not be written.
  // The writes give false when the list did not reach its file; a server
  // deleted then keeps its passwords and stays the default.
  bool saveServers(std::vector<ProxyServer> list, bool strict = false);
  bool replaceAllServers(std::vector<ProxyServer> list);
  bool addServer(const ProxyServer& server);
  bool saveServer(const ProxyServer& server);
  bool deleteServer(const Uuid& id);
  // Throw ServerStoreError, having stored nothing of the import, when the
  // passwords or the list cannot be written (the tunnel helper, which never
  // writes passwords, keeps the list without them). An incoming server whose
  // id is already taken by another stored or imported server is added under a
  // new id.
  ImportOutcome importServer(const ProxyServer& server);
  std::vector<ImportOutcome> importServers(const std::vector<ProxyServer>& list);
  bool replaceCommunityFeedServers(const std::vector<ProxyServer>& list);
  static std::string identityKey(const ProxyServer& server);

  std::vector<Subscription> subscriptions();
  // False when the list could not be written (it stays as it was). Updating
  // an id that is not stored writes nothing and is true.
  bool updateSubscription(const Subscription& subscription);
  bool upsertSubscription(const Subscription& subscription);
  static bool urlsEquivalent(std::string_view a, std::string_view b);

  std::optional<Uuid> defaultServerID();
  bool setDefaultServerID(std::optional<Uuid> id);
  // Makes `id` the default when there is none and "Local Only" is not
  // chosen; notWritten when the default could not be written (nothing changed).
  enum class Adoption { adopted, alreadySet, notWritten };
  [[nodiscard]] Adoption adoptDefaultServerIfUnset(const Uuid& id);
  // "Local Only": no default server. False when that could not be written
  // (the default stays as it was).
  bool selectLocalOnly();
  std::optional<bool> isLocalOnly();

  // In-process change observation; observers run on the notify executor.
  using ChangeObserver = std::function<void()>;
  void addChangeObserver(ChangeObserver observer);
  void notifyChange();
  void requestPush();

  // Appends the subscriptions whose id is not stored yet, in order; writes only
  // when the list grew; false when that write failed.
  bool appendMissingSubscriptions(const std::vector<Subscription>& incoming);

  // Called after every save (the library sync's push request).
  void setPushRequester(std::function<void()> requester);

  std::mutex& lock() { return lock_; }

 private:
  // lock_ held.
  std::vector<ProxyServer> loadListLocked();
  std::vector<ProxyServer> readWithPasswordsLocked();
  // Throws ServerStoreError when `strict` and the passwords or the list could
  // not be written; otherwise false when the list could not be written.
  bool saveLocked(std::vector<ProxyServer> list, const std::vector<ProxyServer>& stored, bool strict = false);
  // False when a change was asked for and not written.
  bool mutate(const std::function<bool(std::vector<ProxyServer>&)>& change, bool strict = false);
  std::vector<Uuid> loadPendingLocked();
  std::vector<Subscription> loadSubscriptionsLocked();
  bool saveSubscriptionsLocked(const std::vector<Subscription>& list);
  bool mutateSubscriptions(const std::function<bool(std::vector<Subscription>&)>& change);
  using IdentityIndex = std::unordered_map<std::string, std::vector<size_t>>;
  ImportOutcome importInto(std::vector<ProxyServer>& list, IdentityIndex& index, std::unordered_set<Uuid>& ids,
                           const ProxyServer& incoming, bool& changed);

  AppGroupStore& store_;
  KeychainStore& keychain_;
  const Clock& clock_;
  std::mutex lock_;
  std::mutex changeLock_;
  LockedCallback<> pushRequester_;
  bool changePending_ = false;
  std::vector<std::shared_ptr<ChangeObserver>> observers_;
  std::unique_ptr<SerialQueue> ownQueue_;
  Executor* notifyExecutor_;
  std::shared_ptr<ServerRepository*> self_;
};

}  // namespace vindle::storage
