#pragma once

// The profile import and update pipeline: a subscription URL or a document in
// hand is read (subscription import), the proxy and rule providers of a Clash
// profile are loaded one after another, RULE-SET and GEOSITE rules expanded,
// and the result stored as a profile with its quota and provider statuses.
// A failed update stores only the profile's lastError: its document, servers
// and rules stay as they were.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "profiles/profile_store.h"
#include "support/clock.h"
#include "support/files.h"
#include "subscriptions/geosite_service.h"
#include "subscriptions/proxy_provider_service.h"
#include "subscriptions/rule_provider_service.h"
#include "subscriptions/subscription_manager.h"
#include "support/locked_callback.h"

namespace vindle::subscriptions {

// What the importer is doing now, for the screens to show: the imports that
// run (importing while at least one does; the stage is the one reported last)
// and the profiles being refreshed. Each import and refresh ends only its own
// part: a second import ending does not end the first. Thread-safe.
class ProfileActivity {
 public:
  bool isImporting() const;
  std::optional<ImportStage> importStage() const;
  std::set<Uuid> updating() const;
  // Called after every change, on the thread that made it.
  void setObserver(std::function<void()> observer);

  class Import {
   public:
    explicit Import(ProfileActivity* activity);
    Import(Import&& other) noexcept : activity_(std::exchange(other.activity_, nullptr)) {}
    Import& operator=(Import&&) = delete;
    ~Import();
    void stage(const ImportStage& stage);

   private:
    ProfileActivity* activity_;
  };
  class Refresh {
   public:
    Refresh(ProfileActivity* activity, const Uuid& id);
    Refresh(Refresh&& other) noexcept : activity_(std::exchange(other.activity_, nullptr)), id_(other.id_) {}
    Refresh& operator=(Refresh&&) = delete;
    ~Refresh();

   private:
    ProfileActivity* activity_;
    Uuid id_;
  };

 private:
  // Applies `apply` to the state of `activity` under its lock, then tells the
  // observer; nothing without an activity.
  template <class Change>
  static void change(ProfileActivity* activity, Change apply);
  mutable std::mutex mutex_;
  int imports_ = 0;
  std::optional<ImportStage> stage_;
  std::map<Uuid, int> updating_;  // a count: overlapping refreshes of one id
  LockedCallback<> observer_;
};

class ProfileImporter {
 public:
  ProfileImporter(profiles::ProfileStore& store, storage::ProfileRepository& profiles,
                  net::SubscriptionNetworking& session, ProviderEnvironment providers,
                  std::string geoSiteBaseURL = std::string(kDefaultGeoSiteBaseURL),
                  std::chrono::milliseconds subscriptionTimeout = kSubscriptionTimeout)
      : store_(store),
        profiles_(profiles),
        session_(session),
        providers_(std::move(providers)),
        geoSiteBaseURL_(std::move(geoSiteBaseURL)),
        subscriptionTimeout_(subscriptionTimeout) {}

  struct Outcome {
    std::optional<profiles::ProfileStore::Imported> imported;
    std::optional<profiles::ImportError> error;  // with nothing imported
    std::vector<ConfigDiagnostic> findings;  // with nothing imported: what the reader found on the way
    std::string preview;  // the first 400 characters of the document as it came
    // With nothing imported because no profile reader knew the format (from
    // importURL and importDocument): the text as it came, for the caller's
    // other readers.
    std::string unreadDocument;
  };
  Outcome importURL(const std::string& url, const std::string& name, const std::string& userAgent,
                    const ProgressHandler& progress = {});
  Outcome importDocument(std::string_view text, const std::string& name, const ProgressHandler& progress = {});
  // Fetches the profile's source again (revalidating through the response
  // cache) with its stored User-Agent and applies it to that profile. A
  // profile without a source URL cannot be updated; a failure stores only
  // the profile's lastError. Two refreshes of one profile never overlap.
  Outcome update(const Uuid& id, const ProgressHandler& progress = {});
  // A document the person edited replaces the profile's, read like a
  // fetched one; the quota figures stay. Nothing changes on failure.
  Outcome saveEdited(const Uuid& id, std::string_view text);
  // Every profile with a source URL, one after another.
  std::vector<std::pair<Uuid, Outcome>> updateAll();
  // The profiles whose update interval has passed since their last update.
  std::vector<std::pair<Uuid, Outcome>> refreshDueProfiles(const Clock& clock = systemClock());

  // Imports and refreshes from now on are told to `activity` (which must
  // outlive the importer); none by default.
  void setActivity(ProfileActivity* activity) { activity_ = activity; }

  // Loads every provider of a profile and expands its rules.
  profiles::ProviderResolver resolver(const ProgressHandler& progress = {}) const;

 private:
  // Reports detecting and parsing, then resolves; done when it succeeded.
  Outcome resolve(SubscriptionPayload& payload, const ProgressHandler& progress, profiles::ResolveResult& resolved);
  FileLock refreshLock(const Uuid& id) const;
  Outcome store(SubscriptionPayload payload, const std::string& name, const std::optional<std::string>& url,
                const std::optional<std::string>& userAgent, const ProgressHandler& progress);

  profiles::ProfileStore& store_;
  storage::ProfileRepository& profiles_;
  net::SubscriptionNetworking& session_;
  ProviderEnvironment providers_;
  std::string geoSiteBaseURL_;
  std::chrono::milliseconds subscriptionTimeout_;
  ProfileActivity* activity_ = nullptr;
};

// The importer the verbs use: the shared stores, the response cache in the
// store's folder, and the settings' time limit and GeoSite folder.
struct StandardImporter {
  StandardImporter();
  profiles::ProfileStore store;
  net::HttpSubscriptionNetworking session;
  ProfileImporter importer;
};

}  // namespace vindle::subscriptions
