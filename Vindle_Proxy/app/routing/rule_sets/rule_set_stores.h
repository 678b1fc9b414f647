#pragma once

// The rule-set screens' services over the shared store: rewrite
// subscriptions, override modules, rule-list subscriptions and the provider
// states of imported profiles. Downloads run on the thread pool and answer
// on the interface thread; the managers behind them expect one install,
// update or removal at a time, which the screens keep to.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "app_models/routing/rule_sets/rule_set_services.h"
#include "core_services/core_services.h"
#include "net/subscription_networking.h"

namespace vindle::storage {
class AppGroupStore;
class ConfigRepository;
}  // namespace vindle::storage

namespace vindle::app {

class ProfileService;

// Downloads kept under a token until installed or discarded.
template <typename Preview>
class HeldPreviews {
 public:
  int hold(Preview preview) {
    std::lock_guard lock(mutex_);
    held_.emplace(++last_, std::move(preview));
    return last_;
  }
  std::optional<Preview> take(int token) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(token);
    if (it == held_.end()) return std::nullopt;
    Preview out = std::move(it->second);
    held_.erase(it);
    return out;
  }

 private:
  std::mutex mutex_;
  std::map<int, Preview> held_;
  int last_ = 0;
};

class StoreRewriteSets final : public RewriteSetService {
 public:
  // `network`: the options every download takes (a private CA for tests);
  // `entryChanged` runs after each change of the configuration entry (a
  // running tunnel reloads on it).
  StoreRewriteSets(storage::AppGroupStore& store, storage::ConfigRepository& configs,
                   net::HttpNetworkingOptions network = {}, std::function<void()> entryChanged = {});
  ~StoreRewriteSets() override;

  std::vector<Record> records() const override;
  std::vector<CatalogueEntry> catalogue() const override;
  std::optional<Decryption> decryption() const override;
  void prepare(const QString& url, std::function<void(Prepared)> done) override;
  Installed install(int token, const QString& name, const std::optional<QString>& catalogID) override;
  void discard(int token) override;
  void update(std::function<void(std::vector<Update>)> done) override;
  EntryWrite remove(const QString& id) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class StoreModules final : public ModuleService {
 public:
  StoreModules(storage::AppGroupStore& store, storage::ConfigRepository& configs,
               net::HttpNetworkingOptions network = {}, std::function<void()> entryChanged = {});
  ~StoreModules() override;

  void prepare(const QString& text, const QString& source, std::function<void(Prepared)> done) override;
  void fetch(const QString& url, std::function<void(Prepared)> done) override;
  EntryWrite install(int token) override;
  void discard(int token) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class StoreRuleLists final : public RuleListService {
 public:
  StoreRuleLists(storage::AppGroupStore& store, storage::ConfigRepository& configs,
                 std::function<void()> entryChanged = {})
      : store_(store), configs_(configs), entryChanged_(std::move(entryChanged)) {}
  std::vector<Entry> catalogue() const override;
  QSet<QString> subscribedIDs() const override;
  EntryWrite toggle(const QString& id) override;

 private:
  storage::AppGroupStore& store_;
  storage::ConfigRepository& configs_;
  std::function<void()> entryChanged_;
};

class StoreRemoteResources final : public RemoteResourceService {
 public:
  // The providers of `core`'s stored profiles; updates run through `profiles`.
  StoreRemoteResources(CoreServices& core, ProfileService& profiles) : stored_(core.profiles), profiles_(profiles) {}
  std::vector<Provider> providers(const QUuid& profile) const override;
  void updateProfile(const QUuid& profile, std::function<void(QString error)> done) override;

 private:
  storage::ProfileRepository& stored_;
  ProfileService& profiles_;
};

}  // namespace vindle::app
