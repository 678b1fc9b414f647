#pragma once

// Subscription import: a subscription URL, or a document already in hand,
// becomes either a whole Clash profile or a list of servers. The document is
// fetched with a chosen User-Agent through the one download interface, its
// "subscription-userinfo" header read, its format recognised and read; when a
// format's reader finds nothing, the system's own server JSON and share-link
// lines (plain or base64) are tried in turn.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "clash/clash_config.h"
#include "clash/clash_parser.h"
#include "clash/subscription_user_info.h"
#include "model/proxy_server.h"
#include "net/subscription_networking.h"
#include "profiles/format_sniffer.h"
#include "profiles/import_error.h"
#include "profiles/share_link_list.h"

namespace vindle::subscriptions {

inline constexpr std::string_view kDefaultUserAgent = "clash.meta/1.19.0";
inline constexpr std::chrono::seconds kSubscriptionTimeout{60};
// A subscription document's cap, raw and decoded: over it the fetch fails.
inline constexpr std::size_t kMaxDocumentBytes = 64u << 20;

// The User-Agents the import offers, (title, value), in display order.
const std::vector<std::pair<std::string, std::string>>& userAgentPresets();

struct SubscriptionPayload {
  // A list of share links stays as its text: its servers are read from it
  // where they are stored.
  std::variant<ClashConfig, std::vector<ProxyServer>, profiles::ShareLinkList> content;
  std::optional<SubscriptionUserInfo> userInfo;
  std::string document;  // the body as text, trimmed
  profiles::SourceFormat format = profiles::SourceFormat::unknown;
  // What a list or a foreign document could not carry (lines left out,
  // settings lost); a Clash profile's findings come with its conversion.
  std::vector<ConfigDiagnostic> diagnostics;

  bool isClash() const { return std::holds_alternative<ClashConfig>(content); }
  // The servers of a list as they are, or those converted from a profile
  // (computed afresh on each call).
  std::vector<ProxyServer> servers() const;
  // The same, moving a list out of the payload instead of copying it.
  std::vector<ProxyServer> takeServers();
};

struct SubscriptionError {
  enum class Kind { parseFailed, invalidResponse, noServersFound, unrecognizedFormat, transport, linkError };
  Kind kind = Kind::invalidResponse;
  // transport: the download's failure in its stored form (net::FetchError);
  // linkError: the link's stored finding; noServersFound:
  // the first refused line's stored finding (ConfigDiagnostic::stored).
  std::string detail;
  std::optional<net::FetchErrorCode> fetchCode;
  std::optional<ClashParseError> clash;  // parseFailed: why the profile reader refused the document

  // The same failure as the import reports it (and a profile stores it).
  profiles::ImportError importError() const;
};

struct ImportStage {
  enum class Kind { detecting, resolvingProviders, downloading, parsing, converting, done };
  Kind kind = Kind::downloading;
  profiles::SourceFormat format = profiles::SourceFormat::unknown;  // with detecting
  int completed = 0, total = 0;                                     // with resolvingProviders
  bool operator==(const ImportStage&) const = default;
};
using ProgressHandler = std::function<void(const ImportStage&)>;

struct PayloadResult {
  std::optional<SubscriptionPayload> payload;
  std::optional<SubscriptionError> error;  // set exactly when payload is not
  // With unrecognizedFormat after a download: the body as it came, for a
  // caller that has another reader (a rules-only ".conf" file).
  std::string unreadBody;
};

class SubscriptionManager {
 public:
  explicit SubscriptionManager(net::SubscriptionNetworking& session,
                               std::chrono::milliseconds timeout = kSubscriptionTimeout)
      : session_(session), timeout_(timeout) {}

  // GET with the User-Agent and "Accept-Encoding: gzip, deflate", 60 s, the
  // body cap of the download interface. With `revalidate` a 304 answer parses
  // the cached body (its user info still comes from the 304).
  PayloadResult fetchPayload(const std::string& url, std::string_view userAgent, const ProgressHandler& progress = {},
                             bool revalidate = false) const;
  // The servers of a subscription with the default User-Agent; no servers is
  // noServersFound.
  std::variant<std::vector<ProxyServer>, SubscriptionError> fetch(const std::string& url) const;

  static PayloadResult parsePayload(std::string_view body, std::optional<SubscriptionUserInfo> userInfo,
                                    const ProgressHandler& progress = {});
  // One server per line that parses, up to `maxServers` when given; other
  // lines are skipped, each with a finding in `findings` when given, and
  // lines beyond a cap are not read (one finding says so). A subscription's
  // own list is not read this way: it stays a ShareLinkList, whatever its
  // length within the document cap.
  static std::vector<ProxyServer> parseShareLinkLines(std::string_view text,
                                                      std::vector<ConfigDiagnostic>* findings = nullptr,
                                                      std::size_t maxServers = SIZE_MAX);
  // The stored server JSON: an array, or one object; nothing otherwise.
  static std::optional<std::vector<ProxyServer>> decodeServerJSON(std::string_view body);

 private:
  net::SubscriptionNetworking& session_;
  std::chrono::milliseconds timeout_;
};

}  // namespace vindle::subscriptions
