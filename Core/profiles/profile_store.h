#pragma once

// Imported profiles as the verbs use them: a document (Clash, sing-box, Surge,
// ".conf" proxies or share links) is detected, converted and stored as a
// Clash document with its resolved servers, groups and rules; activating a
// profile marks its servers, writes its linked configuration entry and picks
// the server it starts on. Also the selection every engine configuration
// starts from: the active profile, else the active entry's own proxy groups.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "clash/config_diagnostic.h"
#include "profiles/format_sniffer.h"
#include "profiles/import_error.h"
#include "profiles/profile_activation.h"
#include "profiles/share_link_list.h"
#include "storage/config_repository.h"
#include "storage/profile_repository.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"

namespace vindle::profiles {

// The marker of the servers made from one profile, and the lookups that tie
// profiles, entries and servers together.
struct ProfileConfigLinkage {
  static std::string marker(const Uuid& profileID);
  static std::optional<storage::ProfileRecord> profile(const std::optional<std::string>& sourceURL,
                                                      const std::vector<storage::ProfileRecord>& profiles);
  static std::vector<Uuid> staleConfigEntryIDs(const std::vector<storage::ProfileRecord>& profiles,
                                               const std::vector<storage::ConfigEntry>& entries);
  static std::vector<Uuid> orphanedServers(const std::vector<storage::ProfileRecord>& profiles,
                                           const std::vector<ProxyServer>& servers);
};

// A profile's resolved servers keep their secrets (passwords, WireGuard
// private and preshared keys, TLS client keys, SSH keys, TUIC tokens) in the
// credential file, one item per server; the stored record holds none.
struct ProfileSecrets {
  static constexpr std::string_view kItemPrefix = "profile-secrets-";
  // Stores `resolved` without its secrets; the servers lose them only while
  // this runs and are as given when it returns or throws. Throws
  // StoreWriteError when the secrets or the resolved form were not stored.
  static void save(storage::ProfileRepository& profiles, storage::ResolvedProfile& resolved, const Uuid& id);
  // The same with the servers of `links` in place of `resolved.servers`,
  // read one at a time; a server named as one in `known` takes its id.
  static void save(storage::ProfileRepository& profiles, const storage::ResolvedProfile& resolved,
                   const ShareLinkList& links, const Uuid& id, const std::map<std::string, Uuid>& known = {});
  static std::optional<storage::ResolvedProfile> load(storage::ProfileRepository& profiles, const Uuid& id);
  static std::optional<storage::ResolvedProfile> loadActive(storage::ProfileRepository& profiles);
  static void remove(const Uuid& id);
  // Removes the secrets of every profile not in `kept`.
  static void removeAllBut(const std::unordered_set<Uuid>& kept);
};

// A document made ready to store.
struct ResolvedDocument {
  std::string document;  // Clash YAML
  storage::ResolvedProfile resolved;
  std::string format;    // "Clash YAML", "Surge INI", or "Share links" for every other format
  SourceFormat detected = SourceFormat::unknown;
  std::vector<std::string> unsupportedProxies;  // "name (type)"
  std::vector<ConfigDiagnostic> diagnostics;
  std::optional<std::string> webPageURL;
  std::optional<std::int64_t> updateIntervalSeconds;
  // The report's text for the document's dns section ("Not configured" for
  // documents that are not Clash profiles).
  std::string dnsSummary = "Not configured";
  // resolved.providers holds the proxy providers' states first, this many.
  std::size_t proxyProviderCount = 0;
  // A list of share links: its servers, read from it again where they are
  // stored (resolved.servers stays empty).
  std::optional<ShareLinkList> links;

  std::size_t serverCount() const { return links ? links->count() : resolved.servers.size(); }
};

// "12 proxies · 3 groups · 40 rules": the plural words for every count.
std::string profileSummary(const storage::ProfileRecord& record);
// The first `count` user-perceived characters of a source text: the preview
// of an import report.
std::string previewText(std::string_view text, std::size_t count = 400);
// "Off — using system DNS", or the mode, the nameservers and the fallback
// servers joined by " · ".
std::string makeDNSSummary(const std::optional<ClashDNS>& dns);

struct ResolveResult {
  std::optional<ResolvedDocument> outcome;
  ImportError error;                         // with no outcome
  std::vector<ConfigDiagnostic> diagnostics;  // with no outcome: what the reader found on the way
};

// The remote parts of a Clash profile as the caller obtained them: the
// servers of each proxy provider (inline ones included), the profile's rules
// with RULE-SET and GEOSITE rules expanded, one status per provider or list.
// A provider's entry that stands for a built-in outbound ("type: direct"),
// with its place: how many of the provider's servers come before it.
struct ProviderPolicyEntry {
  std::size_t serversBefore = 0;
  ClashProxy entry;
};

struct ProviderOutcome {
  std::map<std::string, std::vector<ProxyServer>> providerServers;
  // Each provider's entries that stand for a built-in outbound, in order.
  std::map<std::string, std::vector<ProviderPolicyEntry>> providerPolicies;
  std::vector<RoutingRule> rules;
  std::vector<Json> statuses;  // proxy providers, rule providers, GeoSite lists
  std::size_t proxyStatuses = 0;
  std::vector<ConfigDiagnostic> diagnostics;
};
// Given the parsed profile and its rules in order.
using ProviderResolver = std::function<ProviderOutcome(const ClashConfig&, const std::vector<RoutingRule>&)>;

// Text in, stored form out. Without a resolver remote providers are not
// fetched (each gives one "not fetched" warning) and only inline providers
// add servers.
ResolveResult resolveDocument(std::string_view text, const ProviderResolver& providers = {});
// A list of share links, its servers read one at a time: the document is
// written from them as the list's text goes, never from all of them at once.
ResolveResult resolveLinks(ShareLinkList links, SourceFormat detected, std::vector<ConfigDiagnostic> diagnostics = {});
// A list of servers already read, in its stored form.
ResolveResult resolveServers(std::vector<ProxyServer> servers, SourceFormat detected, std::string_view fallback,
                             std::vector<ConfigDiagnostic> diagnostics = {});

// The name a profile imported from `url` takes: the file name the URL's path
// ends in without its extension when that is yaml, yml, conf or txt, else the
// host with every "www." taken out, else "Subscription".
std::string profileNameForURL(std::string_view url);

struct FetchResult {
  std::optional<std::string> body;
  std::string error;
};
// http(s) only, no redirect to another scheme nor from https to http, 60 s,
// 64 MiB. The URL appears in log lines only redacted.
FetchResult fetchProfileURL(const std::string& url);
inline constexpr std::size_t kMaxProfileBytes = 64u << 20;

// A profile that cannot be made the active one, with its kind.
struct ActivationError : std::runtime_error {
  using std::runtime_error::runtime_error;
  explicit ActivationError(ImportError error) : std::runtime_error(error.logLine()), error_(std::move(error)) {}
  // The kind, for the failures a person is told of by kind.
  const std::optional<ImportError>& error() const { return error_; }

 private:
  std::optional<ImportError> error_;
};

// A file of the shared directory (the credential file, a list, a pointer)
// could not be written: the change did not happen.
struct StoreWriteError : ActivationError {
  using ActivationError::ActivationError;
};

class ProfileStore {
 public:
  ProfileStore(storage::AppGroupStore& store, storage::ProfileRepository& profiles, storage::ServerRepository& servers,
               storage::ConfigRepository& configs)
      : store_(store), profiles_(profiles), servers_(servers), configs_(configs) {}

  struct Imported {
    storage::ProfileRecord record;
    ResolvedDocument document;
    bool refreshed = false;  // a known source URL: the stored profile took the document
    bool activated = false;
    std::optional<ImportError> activationError;
    std::vector<ConfigDiagnostic> activationFindings;
  };
  // Stores a new profile (or, for a known source URL, refreshes that one).
  // Throws std::runtime_error with the reason when nothing is stored.
  Imported importText(std::string_view text, const std::string& name, const std::optional<std::string>& sourceURL);
  // The same for a document resolved by the caller. `userInfo` is the
  // subscription's quota; `userAgent` the one it was fetched with. A new
  // profile with groups or rules becomes the active one; a failed activation
  // is logged and told in `activationError`, the profile stays stored. When
  // a file of the shared directory cannot be written (the secrets, the
  // records, an activation's list or pointer) the import fails whole with
  // StoreWriteError: nothing of it stays and nothing is activated.
  Imported importResolved(ResolvedDocument doc, const std::string& name, const std::optional<std::string>& sourceURL,
                          const std::optional<SubscriptionUserInfo>& userInfo = std::nullopt,
                          const std::optional<std::string>& userAgent = std::nullopt);
  // A new document for a stored profile: group picks and Wi-Fi rules carried
  // over by name, counts, format, time and (with `traffic`) the quota
  // updated, lastError cleared; the document, resolved form and record are
  // stored together, and the profile applied again when it is the active
  // one. Throws when the document cannot be written (nothing is stored).
  Imported applyDocument(ResolvedDocument doc, storage::ProfileRecord record,
                         const std::optional<SubscriptionUserInfo>& userInfo, bool traffic);

  // Makes the profile active (servers, linked entry, routing mode, default
  // server). Returns the findings worth telling the user (allow-lan). Throws
  // ActivationError when the profile or its resolved form cannot be read; the
  // active id then stays stored and nothing else changed. Throws
  // StoreWriteError when a write did not happen; the previously active
  // profile is then the active one again.
  std::vector<ConfigDiagnostic> activate(const Uuid& id);
  // No profile active: the first entry linked to no profile (or a new
  // "Default" one) becomes the active entry. Nothing when none was active.
  // These writes give false when a file of the shared directory could not be
  // written (the first one failing leaves everything as it was).
  bool deactivate();

  // A copy of the profile named "<name> Copy", not active, linked to no
  // configuration entry (its first activation makes its own). Nothing when
  // the profile or its document cannot be read.
  std::optional<storage::ProfileRecord> duplicate(const Uuid& id);
  // Removes the profile, its linked entry and its marked servers (the
  // default server moves to the first one left); when it was the active
  // profile, the first remaining profile is activated, else the active
  // entry is used.
  bool deleteProfile(const Uuid& id);
  // Switches to a configuration entry: its linked profile is activated, an
  // unlinked entry leaves no profile active.
  bool useConfig(const Uuid& configID);
  // Deletes an entry, or the profile it is linked to.
  bool deleteConfig(const Uuid& configID);
  void activateFirstRemaining();
  bool fallBackToActiveConfig();
  // The cleanup of what an interrupted import or deletion leaves behind:
  // entries of a profile's source that are not its link, marked servers of
  // profiles that no longer exist, and the documents, resolved forms and
  // secrets of profiles that have no record.
  void cleanUpLinks();

  enum class ExportFormat { clash, conf };
  struct Exported {
    std::optional<std::filesystem::path> file;
    std::string error;  // with no file
  };
  // Writes the profile's document (or its linked entry as ".conf") to
  // `output`, or, without one, to "<name>.yaml" ("/" as "-") in a new private
  // directory. A failed export leaves no file behind.
  Exported exportProfile(const Uuid& id, ExportFormat format, const std::optional<std::filesystem::path>& output);
  // The text exportProfile writes; nothing when it cannot be read.
  std::optional<std::string> exportText(const Uuid& id, ExportFormat format, std::string& error) const;

  // The document of a profile as stored.
  std::optional<std::string> document(const Uuid& id) const;

 private:
  void writeDocument(const Uuid& id, const std::string& text);
  // A new linked-to-nothing "Default" entry when every entry is a profile's;
  // nullopt when it could not be stored.
  std::optional<storage::ConfigEntry> unlinkedEntry();

  storage::AppGroupStore& store_;
  storage::ProfileRepository& profiles_;
  storage::ServerRepository& servers_;
  storage::ConfigRepository& configs_;
};

// What every engine configuration starts from: the active profile's input and
// its linked entry, or the active entry with its own proxy groups resolved.
// Nothing when neither gives groups or outbounds.
struct EngineSelection {
  AppConfiguration configuration;
  ProfileEngineInput input;
  std::string source;  // "profile" or "conf"
};
std::optional<EngineSelection> selectEngineInput(storage::AppGroupStore& store, storage::ProfileRepository& profiles,
                                                 storage::ServerRepository& servers,
                                                 storage::ConfigRepository& configs);

}  // namespace vindle::profiles
