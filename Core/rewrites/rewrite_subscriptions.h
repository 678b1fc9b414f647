#pragma once

// Rewrite lists the user subscribes to. A subscription is prepared first:
// the list and every script it names are downloaded (https only, 1 MiB
// each) and described in a preview (URL, size, SHA-256, rewrites, scripts,
// hosts added to interception) without changing anything. Only an
// approved preview is installed: the scripts are written to their local
// copies, the rewrites, script rules and hosts merged into the active
// configuration entry, and a record keeps what the list contributed and the
// digests that were approved. An update whose downloads have other digests
// changes nothing: the approved copies keep running and the record reads
// "changed, awaiting consent" until the user approves the new preview.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/rewrite_list.h"
#include "support/date.h"
#include "support/json.h"

namespace vindle::net {
class SubscriptionNetworking;
}
namespace vindle::storage {
class AppGroupStore;
class ConfigRepository;
struct ConfigEntry;
}  // namespace vindle::storage

namespace vindle::rewrites {

inline constexpr std::string_view kRecordsKey = "rewritesubscription.records";
inline constexpr std::string_view kAwaitingConsent = "changed, awaiting consent";

struct RewriteSubscriptionRecord {
  std::string id;  // upper-case UUID
  std::string name;
  std::string url;
  std::optional<std::string> catalogID;
  std::vector<std::string> rewritePatterns;
  std::vector<std::string> scriptKeys;  // pattern, U+0001, script path or URL as the list names it
  std::vector<std::string> hostnames;
  Date addedAt;
  std::string sha256;                         // of the approved list
  std::map<std::string, std::string> scripts;  // approved script URL -> SHA-256
  // Approved script URL -> the powers over the tunnel its consent named
  // (script_powers.h).
  std::map<std::string, std::vector<std::string>> powers;
  std::string status = "approved";             // or kAwaitingConsent
  std::optional<std::string> pendingSHA256;    // the list seen by the last update, not approved

  Json toJSON() const;
  static std::optional<RewriteSubscriptionRecord> fromJSON(const Json& j);
  friend bool operator==(const RewriteSubscriptionRecord&, const RewriteSubscriptionRecord&) = default;
};

struct PreviewScript {
  std::string url;  // or the local path as written
  std::size_t size = 0;
  std::string sha256;
  std::vector<std::string> powers;  // over the tunnel, that it asks for
};

// A script rule of a list whose code is not taken: the list names a file
// of this machine, or the code could not be downloaded (with the
// download's own text).
struct ListScriptFailure {
  enum class Reason { localPath, notDownloaded };  // notDownloaded last
  std::string script;  // the path or URL as the list names it
  Reason reason = Reason::localPath;
  std::string download;
  bool operator==(const ListScriptFailure&) const = default;
};

// What a subscription would change; built without writing anything. The
// consent screens and the command line word it.
struct RewritePreview {
  std::string url;
  std::size_t size = 0;
  std::string sha256;
  model::RewriteListParseResult parsed;
  std::vector<Filter> filters;         // scripts that would be installed
  std::vector<PreviewScript> scripts;         // their downloads
  std::vector<ListScriptFailure> failedScripts;
  std::vector<std::string> hostsAdded;        // not yet intercepted in the target entry
  std::map<std::string, std::string> bodies;  // script URL -> text, written at install
};

struct SubscribeError {
  // notText: the list downloaded is not UTF-8 text. notWritten: an update's
  // new content could not be written to the entry.
  enum class Kind { fetchFailed, badURL, nothingUsable, notText, notWritten };  // notWritten last
  Kind kind;
  std::string message;  // fetchFailed: the download's own text
  bool operator==(const SubscribeError&) const = default;
};

struct RewriteReport {
  std::string name;
  int rewrites = 0, scripts = 0, hostnames = 0, scriptsDownloaded = 0, scriptsFailed = 0;
  int skippedHeaderRegex = 0, skippedUnsupported = 0;  // lines of the list left out
  // False when the target entry could not be written: no record was kept
  // and the counts say what would have been installed.
  bool written = true;
  // The desktop program and the command line word the counts.
};

// The configuration entry that receives and loses content: the active one,
// else the default one, else the first, else a new default entry.
storage::ConfigEntry targetConfigEntry(storage::ConfigRepository& configs);

class RewriteSubscriptions {
 public:
  RewriteSubscriptions(storage::AppGroupStore& store, storage::ConfigRepository& configs,
                       net::SubscriptionNetworking& network, std::filesystem::path storeDirectory);

  std::vector<RewriteSubscriptionRecord> records() const;
  // The same, read from a store without a manager.
  static std::vector<RewriteSubscriptionRecord> recordsIn(const storage::AppGroupStore& store);
  // Downloads and describes; changes nothing.
  std::variant<RewritePreview, SubscribeError> prepare(const std::string& url);
  // Installs an approved preview under `name` (derived from the URL when
  // empty); replaces an earlier record of the same URL.
  RewriteReport install(const RewritePreview& preview, std::string name,
                        std::optional<std::string> catalogID = std::nullopt);

  struct UpdateOutcome {
    std::string name;
    enum class Kind { unchanged, awaitingConsent, updated, failed } kind = Kind::unchanged;
    std::optional<RewritePreview> preview;  // awaitingConsent, updated
    std::optional<SubscribeError> error;    // failed
  };
  // Downloads every subscription again. Unchanged digests change nothing;
  // other digests install only with `consent`, else mark the record.
  std::vector<UpdateOutcome> update(bool consent);
  // Takes the record and what only it contributed out of the target entry.
  // When the entry cannot be written the record stays.
  enum class Removal { removed, notFound, notWritten };
  Removal remove(const std::string& id);

  static std::string defaultName(const std::string& url);

 private:
  void saveRecords(const std::vector<RewriteSubscriptionRecord>& list) const;

  storage::AppGroupStore& store_;
  storage::ConfigRepository& configs_;
  net::SubscriptionNetworking& network_;
  std::filesystem::path storeDirectory_;
};

}  // namespace vindle::rewrites
