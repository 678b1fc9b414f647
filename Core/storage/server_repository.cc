#include "storage/server_repository.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>

#include "storage/credential_urls.h"
#include "storage/shared_directory.h"
#include "storage/stored_list.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::storage {

namespace {

bool blank(const std::optional<std::string>& p) { return !p || p->empty(); }

std::string passwordItem(const Uuid& id) {
  return std::string(ProxyServer::kPasswordCredentialPrefix) + id.lowercaseString();
}

std::string secretPrefix(const Uuid& id) {
  return std::string(ProxyServer::kSecretCredentialPrefix) + id.lowercaseString() + "-";
}

// Removes the password and every other secret item of the server `id`.
void eraseItems(CredentialItems& items, const Uuid& id) {
  items.erase(passwordItem(id));
  std::string prefix = secretPrefix(id);
  for (auto it = items.lower_bound(prefix); it != items.end() && it->first.starts_with(prefix);) it = items.erase(it);
}

bool hasSecrets(const ProxyServer& s) {
  ProxyServer copy = s;
  return s.password || !copy.takeSecrets().empty();
}

}  // namespace

ServerRepository& ServerRepository::shared() {
  static ServerRepository* repository = new ServerRepository(AppGroupStore::shared(), KeychainStore::shared());
  return *repository;
}

ServerRepository::ServerRepository(AppGroupStore& store, KeychainStore& keychain, Executor* notifyExecutor,
                                   const Clock& clock)
    : store_(store),
      keychain_(keychain),
      clock_(clock),
      notifyExecutor_(notifyExecutor),
      self_(std::make_shared<ServerRepository*>(this)) {
  if (!notifyExecutor_) {
    ownQueue_ = std::make_unique<SerialQueue>("com.tassowe.vindleproxy.serverrepository.notify");
    notifyExecutor_ = ownQueue_.get();
  }
}

ServerRepository::~ServerRepository() {
  self_.reset();
  if (ownQueue_) ownQueue_->drain();
}

ServerStoreError::ServerStoreError(Kind kind)
    : std::runtime_error(kind == Kind::credentialsRefused      ? "the credential file is refused"
                         : kind == Kind::credentialsNotWritten ? "the credential file could not be written"
                                                               : "the server list could not be written"),
      kind_(kind) {}

std::string ServerRepository::identityKey(const ProxyServer& s) {
  // A record without an address (a group or a relay of other servers) has
  // nothing to be matched on but itself.
  if (ascii::trim(s.host).empty()) return std::string(caseName(s.type)) + "|#" + s.id.lowercaseString();
  return std::string(caseName(s.type)) + "|" + ascii::toLower(s.host) + "|" + std::to_string(s.port) + "|" +
         s.uuid.value_or("") + "|" + s.method.value_or("");
}

// -- reading -------------------------------------------------------------------

std::vector<ProxyServer> ServerRepository::loadListLocked() {
  auto json = store_.load(kServersKey);
  if (!json) return {};
  std::vector<ProxyServer> list;
  std::string problem;
  if (!json->is_array()) {
    problem = "not a list";
  } else {
    try {
      for (const auto& item : *json) list.push_back(ProxyServer::fromJSON(item));
    } catch (const DecodingError& e) {
      problem = e.what();
    }
  }
  if (!problem.empty()) {
    // A list that exists but does not decode is kept aside, never overwritten
    // by the next save as if it were empty.
    store_.moveAside(kServersKey, problem);
    return {};
  }
  return list;
}

std::vector<ProxyServer> ServerRepository::readWithPasswordsLocked() {
  std::vector<ProxyServer> list = loadListLocked();
  std::vector<std::string> names;
  names.reserve(list.size());
  for (const auto& s : list) names.push_back(passwordItem(s.id));
  keychain_.migrateKeychainItems(names);
  CredentialItems items;
  {
    std::lock_guard guard(credentialsFileLock());
    items = KeychainStore::readCredentialsFile();
  }
  for (auto& s : list) {
    // A list written before the other secrets moved to the credential file
    // still holds them; the stored item, when there is one, wins.
    std::string prefix = secretPrefix(s.id);
    for (auto it = items.lower_bound(prefix); it != items.end() && it->first.starts_with(prefix); ++it)
      if (isValidUTF8(it->second)) s.putSecret(std::string_view(it->first).substr(prefix.size()), it->second);
    auto it = items.find(passwordItem(s.id));
    if (it == items.end()) continue;
    if (isValidUTF8(it->second)) {
      s.password = it->second;
    } else {
      s.password.reset();
    }
  }
  return list;
}

std::vector<ProxyServer> ServerRepository::servers() {
  std::lock_guard guard(lock_);
  return readWithPasswordsLocked();
}

// -- writing -------------------------------------------------------------------

std::vector<Uuid> ServerRepository::loadPendingLocked() {
  std::vector<Uuid> ids;
  auto json = store_.load(kPendingKey);
  if (!json || !json->is_array()) return ids;
  for (const auto& item : *json)
    if (item.is_string())
      if (auto id = Uuid::parse(item.get<std::string>())) ids.push_back(*id);
  return ids;
}

bool ServerRepository::saveLocked(std::vector<ProxyServer> list, const std::vector<ProxyServer>& stored, bool strict) {
  // Collapse duplicate identifiers: the first keeps its place and fields and
  // takes a later one's password when it has none.
  std::vector<ProxyServer> collapsed;
  collapsed.reserve(list.size());
  std::unordered_map<Uuid, size_t> index;
  for (auto& s : list) {
    auto [it, inserted] = index.emplace(s.id, collapsed.size());
    if (inserted) {
      collapsed.push_back(std::move(s));
    } else if (blank(collapsed[it->second].password) && !blank(s.password)) {
      collapsed[it->second].password = s.password;
    }
  }

  // Passwords of servers the stored list does not hold yet are noted before
  // they are written; what an earlier, unfinished save noted stays noted
  // until a list without those servers has been written.
  std::vector<Uuid> pending = loadPendingLocked();
  std::unordered_set<Uuid> storedIDs;
  for (const auto& s : stored) storedIDs.insert(s.id);
  std::unordered_set<Uuid> noted(pending.begin(), pending.end());
  bool root = SystemExtensionContainer::isRoot();
  bool grew = false;
  for (const auto& s : collapsed) {
    if (!hasSecrets(s) || storedIDs.count(s.id) || noted.count(s.id)) continue;
    noted.insert(s.id);
    pending.push_back(s.id);
    grew = true;
  }
  if (grew) {
    Json note = Json::array();
    for (const auto& id : pending) note.push_back(id.string());
    store_.save(note, kPendingKey);
  }

  // One read-modify-write of the credential file for the whole list.
  CredentialWrite secrets;
  {
    std::lock_guard guard(credentialsFileLock());
    secrets = KeychainStore::updateCredentialsFile([&](CredentialItems& items) {
      CredentialItems before = items;
      for (const auto& s : stored) {
        if (!index.count(s.id)) eraseItems(items, s.id);
      }
      // Left by a save that never wrote its list.
      for (const auto& id : pending) {
        if (!index.count(id)) eraseItems(items, id);
      }
      for (const auto& s : collapsed) {
        eraseItems(items, s.id);
        if (s.password) items[passwordItem(s.id)] = *s.password;
        ProxyServer copy = s;
        std::string prefix = secretPrefix(s.id);
        for (auto& [field, value] : copy.takeSecrets()) items[prefix + field] = std::move(value);
      }
      return items != before || before.empty();
    });
  }
  if (strict && !root) {
    if (secrets == CredentialWrite::refused) throw ServerStoreError(ServerStoreError::Kind::credentialsRefused);
    if (secrets == CredentialWrite::failed) throw ServerStoreError(ServerStoreError::Kind::credentialsNotWritten);
  }

  // The other secrets leave the list only once the credential file holds
  // them (a list read before that holds them in the clear, and a helper that
  // cannot write the file keeps them where they were).
  bool secretsKept = secrets == CredentialWrite::written || secrets == CredentialWrite::unchanged;
  Json array = Json::array();
  for (const auto& s : collapsed) {
    ProxyServer copy = s;
    copy.password.reset();
    if (secretsKept) copy.takeSecrets();
    array.push_back(copy.toJSON());
  }
  bool written = store_.save(array, kServersKey);
  if (written && !pending.empty()) {
    // Every noted password now belongs to a listed server or was removed.
    if (secretsKept) store_.removeValue(kPendingKey);
  }
  if (!written) {
    if (strict) throw ServerStoreError(ServerStoreError::Kind::listNotWritten);
    return false;
  }
  notifyChange();
  requestPush();
  return true;
}

bool ServerRepository::saveServers(std::vector<ProxyServer> list, bool strict) {
  FileLock fileLock = store_.lockForUpdate(kServersKey);
  std::vector<ProxyServer> stored = loadListLocked();
  return saveLocked(std::move(list), stored, strict);
}

bool ServerRepository::replaceAllServers(std::vector<ProxyServer> list) {
  std::lock_guard guard(lock_);
  return saveServers(std::move(list));
}

bool ServerRepository::mutate(const std::function<bool(std::vector<ProxyServer>&)>& change, bool strict) {
  std::lock_guard guard(lock_);
  FileLock fileLock = store_.lockForUpdate(kServersKey);
  std::vector<ProxyServer> stored = readWithPasswordsLocked();
  std::vector<ProxyServer> list = stored;
  if (!change(list)) return true;
  return saveLocked(std::move(list), stored, strict);
}

bool ServerRepository::addServer(const ProxyServer& server) {
  return mutate([&](std::vector<ProxyServer>& list) {
    list.push_back(server);
    return true;
  });
}

bool ServerRepository::saveServer(const ProxyServer& server) {
  return mutate([&](std::vector<ProxyServer>& list) {
    auto it = std::find_if(list.begin(), list.end(), [&](const ProxyServer& s) { return s.id == server.id; });
    if (it != list.end()) {
      *it = server;
    } else {
      list.push_back(server);
    }
    return true;
  });
}

bool ServerRepository::deleteServer(const Uuid& id) {
  bool written = mutate([&](std::vector<ProxyServer>& list) {
    std::erase_if(list, [&](const ProxyServer& s) { return s.id == id; });
    return true;
  });
  // A server still listed keeps its passwords and its place as the default.
  if (!written) return false;
  {
    std::lock_guard guard(credentialsFileLock());
    KeychainStore::updateCredentialsFile([&](CredentialItems& items) {
      size_t before = items.size();
      eraseItems(items, id);
      return items.size() != before;
    });
  }
  if (defaultServerID() == id) return setDefaultServerID(std::nullopt);
  return true;
}

bool ServerRepository::replaceCommunityFeedServers(const std::vector<ProxyServer>& incoming) {
  return mutate([&](std::vector<ProxyServer>& list) {
    std::erase_if(list, [](const ProxyServer& s) { return s.subscriptionURL == ProxyServer::kFreeFeedOrigin; });
    list.insert(list.end(), incoming.begin(), incoming.end());
    return true;
  });
}

ServerRepository::ImportOutcome ServerRepository::importInto(std::vector<ProxyServer>& list, IdentityIndex& index,
                                                             std::unordered_set<Uuid>& ids,
                                                             const ProxyServer& incoming, bool& changed) {
  std::string key = identityKey(incoming);
  auto samePassword = [&](const ProxyServer& s) {
    return blank(s.password) ? blank(incoming.password) : (incoming.password == s.password);
  };
  std::optional<size_t> target;
  auto candidates = index.find(key);
  if (candidates != index.end()) {
    for (size_t i : candidates->second) {
      if (samePassword(list[i])) {
        target = i;
        break;
      }
    }
    if (!target && !blank(incoming.password)) {
      for (size_t i : candidates->second) {
        if (blank(list[i].password)) {
          target = i;
          break;
        }
      }
    }
  }
  if (!target) {
    // Another server already has this id: the newcomer gets its own, never
    // merged into that one by the save.
    ProxyServer added = incoming;
    while (ids.count(added.id)) added.id = Uuid::random();
    ids.insert(added.id);
    index[identityKey(added)].push_back(list.size());
    list.push_back(added);
    changed = true;
    return {ImportKind::added, added.id};
  }
  const ProxyServer& stored = list[*target];
  ProxyServer merged = incoming;
  merged.id = stored.id;
  std::string name(ascii::trim(incoming.name));
  if (name.empty() || incoming.name == incoming.host) merged.name = stored.name;
  merged.latency = stored.latency;
  if (!merged.subscriptionURL) merged.subscriptionURL = stored.subscriptionURL;
  merged.lastUpdate = stored.lastUpdate;
  if (merged == stored) return {ImportKind::unchanged, stored.id};
  merged.lastUpdate = Date::now(clock_);
  Uuid id = stored.id;
  list[*target] = std::move(merged);
  changed = true;
  return {ImportKind::updated, id};
}

ServerRepository::ImportOutcome ServerRepository::importServer(const ProxyServer& server) {
  return importServers({server}).front();
}

std::vector<ServerRepository::ImportOutcome> ServerRepository::importServers(const std::vector<ProxyServer>& incoming) {
  std::vector<ImportOutcome> outcomes;
  outcomes.reserve(incoming.size());
  mutate(
      [&](std::vector<ProxyServer>& list) {
        bool changed = false;
        // Candidates by identity key, in list order.
        IdentityIndex index;
        std::unordered_set<Uuid> ids;
        for (size_t i = 0; i < list.size(); ++i) {
          index[identityKey(list[i])].push_back(i);
          ids.insert(list[i].id);
        }
        for (const auto& server : incoming) outcomes.push_back(importInto(list, index, ids, server, changed));
        return changed;
      },
      /*strict=*/true);
  return outcomes;
}

// -- subscriptions ---------------------------------------------------------------

std::vector<Subscription> ServerRepository::loadSubscriptionsLocked() {
  auto stored = loadStoredList<Subscription>(store_, kSubscriptionsKey, "not a list of subscriptions: ");
  if (!stored) return {};
  std::vector<Subscription> list = std::move(*stored);
  // The whole URLs live in the credential file; a list written before they
  // moved holds them itself, and the stored item, when there is one, wins.
  std::vector<std::optional<std::string>> urls(list.size());
  URLSlots slots;
  for (size_t i = 0; i < list.size(); ++i) slots.emplace_back(list[i].id.lowercaseString(), &urls[i]);
  restoreCredentialURLs(kSubscriptionURLCredentialPrefix, slots);
  for (size_t i = 0; i < list.size(); ++i) {
    if (urls[i] && Subscription::isValidURLText(*urls[i])) list[i].url = *urls[i];
  }
  return list;
}

bool ServerRepository::saveSubscriptionsLocked(const std::vector<Subscription>& list) {
  // The URLs leave the list only once the credential file holds them.
  std::vector<std::optional<std::string>> urls;
  urls.reserve(list.size());
  for (const auto& s : list) urls.emplace_back(s.url);
  URLSlots slots;
  for (size_t i = 0; i < list.size(); ++i) slots.emplace_back(list[i].id.lowercaseString(), &urls[i]);
  moveURLsToCredentials(kSubscriptionURLCredentialPrefix, slots);
  Json array = Json::array();
  for (size_t i = 0; i < list.size(); ++i) {
    Subscription stored = list[i];
    stored.url = urls[i].value_or(stored.url);
    array.push_back(stored.toJSON());
  }
  return store_.save(array, kSubscriptionsKey);
}

std::vector<Subscription> ServerRepository::subscriptions() {
  std::lock_guard guard(lock_);
  return loadSubscriptionsLocked();
}

bool ServerRepository::mutateSubscriptions(const std::function<bool(std::vector<Subscription>&)>& change) {
  {
    std::lock_guard guard(lock_);
    FileLock fileLock = store_.lockForUpdate(kSubscriptionsKey);
    auto list = loadSubscriptionsLocked();
    if (!change(list)) return true;
    if (!saveSubscriptionsLocked(list)) return false;
    notifyChange();
  }
  requestPush();
  return true;
}

bool ServerRepository::appendMissingSubscriptions(const std::vector<Subscription>& incoming) {
  std::lock_guard guard(lock_);
  FileLock fileLock = store_.lockForUpdate(kSubscriptionsKey);
  auto list = loadSubscriptionsLocked();
  size_t before = list.size();
  for (const auto& s : incoming) {
    if (std::none_of(list.begin(), list.end(), [&](const Subscription& x) { return x.id == s.id; })) list.push_back(s);
  }
  if (list.size() == before) return true;
  return saveSubscriptionsLocked(list);
}

bool ServerRepository::updateSubscription(const Subscription& subscription) {
  return mutateSubscriptions([&](std::vector<Subscription>& list) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Subscription& s) { return s.id == subscription.id; });
    if (it == list.end()) return false;
    *it = subscription;
    return true;
  });
}

bool ServerRepository::upsertSubscription(const Subscription& subscription) {
  return mutateSubscriptions([&](std::vector<Subscription>& list) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Subscription& s) { return urlsEquivalent(s.url, subscription.url); });
    if (it != list.end()) {
      Subscription merged = subscription;
      merged.id = it->id;
      if (!merged.lastUpdated) merged.lastUpdated = it->lastUpdated;
      *it = merged;
    } else {
      list.push_back(subscription);
    }
    return true;
  });
}

bool ServerRepository::urlsEquivalent(std::string_view a, std::string_view b) {
  auto ua = parseURL(a);
  auto ub = parseURL(b);
  if (!ua || !ub) return a == b;
  if (ascii::toLower(ua->scheme) != ascii::toLower(ub->scheme)) return false;
  if (ua->hasAuthority != ub->hasAuthority) return false;
  if (ascii::toLower(ua->percentEncodedHost) != ascii::toLower(ub->percentEncodedHost)) return false;
  if (ua->port != ub->port) return false;
  if (ua->percentEncodedPath != ub->percentEncodedPath) return false;
  return ua->percentEncodedQuery == ub->percentEncodedQuery;
}

// -- default server ----------------------------------------------------------------

std::optional<Uuid> ServerRepository::defaultServerID() { return store_.loadID(kDefaultServerKey); }

bool ServerRepository::setDefaultServerID(std::optional<Uuid> id) {
  if (!store_.saveID(kDefaultServerKey, id)) return false;
  store_.removeValue(kLocalOnlyKey);
  notifyChange();
  requestPush();
  return true;
}

ServerRepository::Adoption ServerRepository::adoptDefaultServerIfUnset(const Uuid& id) {
  // Test and set as one change across processes.
  FileLock fileLock = store_.lockForUpdate(kDefaultServerKey);
  if (defaultServerID()) return Adoption::alreadySet;
  if (isLocalOnly() == true) return Adoption::alreadySet;
  return setDefaultServerID(id) ? Adoption::adopted : Adoption::notWritten;
}

bool ServerRepository::selectLocalOnly() {
  // The mark first: a default left beside it is cleared once the mark holds.
  const bool wasLocalOnly = isLocalOnly() == true;
  if (!store_.save(Json(true), kLocalOnlyKey)) return false;
  if (!store_.removeValue(kDefaultServerKey)) {
    if (!wasLocalOnly) store_.removeValue(kLocalOnlyKey);
    return false;
  }
  notifyChange();
  requestPush();
  return true;
}

std::optional<bool> ServerRepository::isLocalOnly() {
  auto json = store_.load(kLocalOnlyKey);
  if (!json || !json->is_boolean()) return std::nullopt;
  return json->get<bool>();
}

// -- notification --------------------------------------------------------------

void ServerRepository::setPushRequester(std::function<void()> requester) {
  pushRequester_.set(std::move(requester));
}

void ServerRepository::requestPush() { pushRequester_(); }

void ServerRepository::addChangeObserver(ChangeObserver observer) {
  std::lock_guard guard(changeLock_);
  observers_.push_back(std::make_shared<ChangeObserver>(std::move(observer)));
}

void ServerRepository::notifyChange() {
  {
    std::lock_guard guard(changeLock_);
    if (changePending_) return;
    changePending_ = true;
  }
  std::weak_ptr<ServerRepository*> weak = self_;
  notifyExecutor_->post([weak] {
    auto strong = weak.lock();
    if (!strong) return;
    ServerRepository* self = *strong;
    std::vector<std::shared_ptr<ChangeObserver>> observers;
    {
      std::lock_guard guard(self->changeLock_);
      self->changePending_ = false;
      observers = self->observers_;
    }
    for (const auto& observer : observers) (*observer)();
  });
}

}  // namespace vindle::storage
