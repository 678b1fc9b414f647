#include "cli/messages.h"

#include <array>
#include <cstddef>
#include <cstdio>

#include "cli/module_consent.h"
#include "storage/settings_store.h"
#include "storage/shared_directory.h"
#include "support/terminal_text.h"

namespace vindle::cli {

namespace {

constexpr const char* kDeviceLimit =
    "This account already has the maximum number of devices. Remove one to add this device.";

}  // namespace

std::string message(const providers::MullvadError& error) {
  using C = providers::MullvadError::Code;
  switch (error.code) {
    case C::http:
      if (error.apiCode) return "Mullvad returned " + *error.apiCode + " (HTTP " + std::to_string(error.status) + ").";
      return "Mullvad returned HTTP " + std::to_string(error.status) + ".";
    case C::invalidAccount:
      return "That account number wasn't recognised. It's the 16 digits from your Mullvad account page.";
    case C::deviceLimitReached: return kDeviceLimit;
    case C::unauthorized: return "Your Mullvad session expired. Sign in again.";
    case C::deviceNotFound: return "This device is no longer registered with Mullvad. Sign in again to re-register it.";
    case C::malformedResponse: return "Mullvad's response couldn't be read.";
    case C::notConfigured: return "Mullvad sign-in is not configured on this installation.";
    case C::invalidDeviceID: return "That isn't a Mullvad device id.";
  }
  return {};
}

std::string message(const providers::IVPNError& error) {
  using C = providers::IVPNError::Code;
  switch (error.code) {
    case C::captchaRequired: return "IVPN asked for a captcha before signing in.";
    case C::http:
      if (error.message) return "IVPN returned " + *error.message + " (" + std::to_string(error.status) + ").";
      return "IVPN returned an error (" + std::to_string(error.status) + ").";
    case C::invalidAccount:
      return "That account ID wasn't recognised. It looks like i-XXXX-XXXX-XXXX and is on your IVPN account page.";
    case C::invalidPublicKey: return "IVPN rejected the tunnel key. Try signing in again.";
    case C::accountExpired: return "This IVPN account has expired. Renew it to connect.";
    case C::deviceLimitReached: return kDeviceLimit;
    case C::twoFactorRequired: return "Enter your IVPN two-factor code.";
    case C::malformedResponse: return "IVPN's response couldn't be read.";
    case C::notConfigured: return "IVPN sign-in is not configured on this installation.";
  }
  return {};
}

std::string message(const providers::AirVPNError& error) {
  using C = providers::AirVPNError::Code;
  switch (error.code) {
    case C::api: return error.message.empty() ? "AirVPN returned an error." : "AirVPN returned " + error.message + ".";
    case C::http: return "AirVPN returned HTTP " + std::to_string(error.status) + ".";
    case C::invalidAPIKey:
      return "That AirVPN API key was not accepted. Check API access is enabled in Client Area \u2192 API.";
    case C::redirected: return "AirVPN redirected the request unexpectedly.";
    case C::responseTooLarge: return "AirVPN returned more data than expected. Try again later.";
    case C::malformedResponse: return "AirVPN's response couldn't be read.";
    case C::noDevices: return "No AirVPN devices were found for this account.";
    case C::noServers: return "AirVPN did not return any healthy WireGuard servers.";
    case C::invalidWireGuardProfile: return "AirVPN returned a WireGuard profile Vindle Proxy couldn't import.";
    case C::notConfigured: return "AirVPN sign-in is not configured on this installation.";
  }
  return {};
}

std::string message(const providers::PanelError& error) {
  using C = providers::PanelError::Code;
  switch (error.code) {
    case C::insecureSubscriptionURL:
      return "The panel returned a subscription link that isn't secure, so it wasn't opened.";
    case C::http: return "The panel returned HTTP " + std::to_string(error.status) + ".";
    case C::network: return "Couldn't reach the panel: " + transportMessage(error.text);
    case C::invalidPanelURL: return "That doesn't look like a panel address. It should start with https://";
    case C::invalidCredentials: return "That email and password didn't match an account on this panel.";
    case C::unauthorized: return "Your panel session expired. Sign in again.";
    case C::malformedResponse: return "The panel's response couldn't be read.";
    case C::rejectedInput:
      return "The panel rejected those details. Check the email address, and that the password is at least 8 "
             "characters.";
  }
  return {};
}

std::string message(const astrill::ProvisioningError& error) {
  using K = astrill::ProvisioningError::Kind;
  switch (error.kind()) {
    case K::http: return "The server returned an error (HTTP " + std::to_string(error.status()) + ").";
    case K::server: {
      std::string text =
          error.message() && !error.message()->empty() ? *error.message() : "The server rejected the request.";
      if (error.code()) text += " (error " + *error.code() + ")";
      return text;
    }
    case K::insecureEndpoint: return "The provisioning endpoint must use https.";
    case K::invalidRecipientKey: return "The server's public key isn't a valid RSA key.";
    case K::sealingFailed: return "Couldn't encrypt your credentials.";
    case K::unauthorized: return "The server didn't accept those credentials.";
    case K::timedOut: return "The server took too long to respond.";
    case K::responseTooLarge: return "The server's response was too large.";
    case K::invalidResponse: return "The server's response couldn't be read as a WireGuard profile.";
    case K::notConfigured: return "not configured";
  }
  return {};
}

std::string message(const astrill::ServerAuthError& error) {
  using K = astrill::ServerAuthError::Kind;
  switch (error.kind()) {
    case K::invalidParameters: return "WireGuard auth: " + error.parameterMessage();
    case K::socket: return "WireGuard auth: socket error " + std::to_string(error.value());
    case K::rejected: return "WireGuard auth rejected (status " + std::to_string(error.value()) + ")";
    case K::sealingFailed: return "WireGuard auth: could not encrypt the request";
    case K::timedOut: return "Timed out waiting for auth reply";
    case K::corruptedReply: return "Auth reply is corrupted";
  }
  return {};
}

std::string message(const geoip::UpdateError& error) {
  using K = geoip::UpdateErrorKind;
  switch (error.kind) {
    case K::downloadFailed: return "Failed to download " + error.file + ": " + transportMessage(error.reason);
    case K::notAValidMMDB: return "The downloaded file (" + error.file + ") is not a valid MMDB database.";
    case K::unexpectedDatabaseType:
      return "Downloaded database type mismatch (expected " + error.expected + ", got " + error.actual + ").";
    case K::writeFailed: return "Could not save " + error.file + ".";
    case K::badURL: return "The mirror URL is invalid.";
    case K::noContainer: return "Shared storage is unavailable. Check the App Group entitlement.";
    case K::insecureMirror: return "The mirror URL must use https.";
  }
  return "The mirror URL is invalid.";
}

std::string message(const geoip::GeoIPError& error) {
  using K = geoip::GeoIPErrorKind;
  const std::string status = std::to_string(error.status);
  const std::string statusText(geoip::mmdbStatusText(error.status));
  switch (error.kind) {
    case K::openFailed: return "Failed to open database: " + status + " - " + statusText;
    case K::lookupFailed:
      if (error.resolutionError)
        return "Failed to lookup: mmdb error " + status + " (" + statusText + "), network error " +
               std::to_string(*error.resolutionError);
      return "Failed to lookup: error " + status + " - " + statusText;
    case K::dataParsingFailed: return error.reason ? "Failed to parse data: " + *error.reason : "Failed to parse data";
    case K::invalidDatabaseType: return "Invalid database type (requires GeoIP2 format)";
  }
  return "Unknown error";
}

std::string message(const dns::DNSTestError& error) {
  using K = dns::DNSTestError::Kind;
  switch (error.kind) {
    case K::invalidServer: return "Invalid server format";
    case K::unrecognisedAddress: return "Unrecognised resolver address";
    case K::timedOut: return "Timed out";
    case K::noRecords: return "No records returned";
    case K::failed: break;
  }
  return error.detail;
}

std::string message(const dns::CatalogueRefreshError& error) {
  using K = dns::CatalogueRefreshError::Kind;
  switch (error.kind) {
    case K::downloadFailed: return "Provider list download failed.";
    case K::incomplete: return "Downloaded list looked incomplete \u2014 keeping the existing providers.";
    case K::transport: break;
  }
  return transportMessage(error.detail);
}

std::string progressLine(const subscriptions::ImportStage& stage) {
  using K = subscriptions::ImportStage::Kind;
  switch (stage.kind) {
    case K::detecting: return "Detecting format\u2026";
    case K::resolvingProviders:
      if (stage.total <= 0) return "Resolving providers\u2026";
      return "Resolving providers " + std::to_string(stage.completed + 1) + " of " + std::to_string(stage.total) +
             "\u2026";
    case K::downloading: return "Downloading\u2026";
    case K::parsing: return "Parsing\u2026";
    case K::converting: return "Building\u2026";
    case K::done: return "Done";
  }
  return {};
}

std::string message(const rules::ListUpdateError& error) {
  using K = rules::ListUpdateError::Kind;
  switch (error.kind) {
    case K::transport: return transportMessage(error.detail);
    case K::httpStatus: return "HTTP status " + std::to_string(error.status);
    case K::emptyResponse: return "empty response";
    case K::notUTF8: return "the list is not UTF-8 text";
    case K::notModifiedNoCopy: return "not modified, but no copy is cached";
    case K::cacheNotWritten: return "the cache could not be written";
  }
  return {};
}

std::string regionalMessage(const std::string& service, const rules::ListUpdateError& error) {
  using K = rules::ListUpdateError::Kind;
  switch (error.kind) {
    case K::transport: return transportMessage(error.detail);
    case K::httpStatus: return "Failed to fetch rules for " + service + ".";
    case K::emptyResponse:
    case K::notUTF8: return "Empty response for " + service + ".";
    case K::notModifiedNoCopy:
    case K::cacheNotWritten: break;
  }
  return message(error);
}

std::string message(const rewrites::SubscribeError& error) {
  using K = rewrites::SubscribeError::Kind;
  switch (error.kind) {
    case K::fetchFailed: return "Could not download it: " + transportMessage(error.message);
    case K::badURL: return "That does not look like a valid link.";
    case K::notText: return "Could not download it: not readable as text";
    case K::notWritten: return "The new rewrites could not be written to the configuration; nothing was changed.";
    case K::nothingUsable: break;
  }
  return "No rewrites or scripts we can use were found. This is usually a routing rule list \u2014 add it under "
         "Rules instead.";
}

std::string message(const rewrites::OverrideParseError& error) {
  using K = rewrites::OverrideParseError::Kind;
  switch (error.kind) {
    case K::invalidYAML: return "The override file could not be read: " + error.message;
    case K::empty: return "The override file is empty.";
    case K::notAMapping: break;
  }
  return "The override file is not a YAML mapping.";
}

std::string message(const rewrites::ModuleInstalled& installed) {
  return "Imported " + (installed.name.empty() ? std::string("the module") : installed.name) + ": " +
         std::to_string(installed.hosts) + " hosts, " + std::to_string(installed.rewrites) + " rewrites, " +
         std::to_string(installed.rules) + " rules, " + std::to_string(installed.scripts) + " scripts";
}

std::string message(const rewrites::ModuleRefusal& refusal) {
  if (refusal.unreadable) return message(*refusal.unreadable);
  return "The module adds nothing that can be used.";
}

std::string summary(const rewrites::RewriteReport& report) {
  auto count = [](int n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); };
  std::string text = report.name + ": " + count(report.rewrites, "rewrite") + ", " + count(report.scripts, "script") +
                     ", " + count(report.hostnames, "host");
  if (report.scriptsFailed > 0) text += "; " + std::to_string(report.scriptsFailed) + " could not be downloaded";
  if (auto skipped = skippedWords(report.skippedHeaderRegex, report.skippedUnsupported)) text += "; " + *skipped;
  return text;
}

namespace {

// The shared directory's own problem, or the text an older build kept for
// it; empty when it had none.
std::string directoryProblemMessage(const profiles::ImportError& error) {
  return error.sharedDirectory ? message(*error.sharedDirectory) : error.detail;
}

// A write of the profile store: what was not written, then the shared
// directory's own problem when it has one.
std::string profileStoreMessage(const char* what, const profiles::ImportError& error) {
  std::string problem = directoryProblemMessage(error);
  return problem.empty() ? std::string(what) : std::string(what) + ": " + problem;
}

// A write of the server store: the shared directory's own problem when it
// has one, else what was not written.
std::string serverStoreMessage(const char* what, const profiles::ImportError& error) {
  std::string problem = directoryProblemMessage(error);
  return problem.empty() ? std::string(what) : problem;
}

}  // namespace

std::string message(const profiles::ImportError& error) {
  using K = profiles::ImportError::Kind;
  constexpr const char* kNoServers = "No proxy servers were found in the subscription.";
  switch (error.kind) {
    case K::described: return storedFindingMessage(error.detail);
    case K::documentEmpty: return "The file is empty.";
    case K::notAClashDocument: return "The file does not look like a Clash configuration.";
    case K::notYAML: return "The file is not valid YAML: " + error.detail;
    case K::invalidResponse: return "Subscription response is invalid.";
    case K::noServersFound:
      // A list whose every line was refused tells why its first one was.
      if (!error.detail.empty()) return std::string(kNoServers) + " " + storedFindingMessage(error.detail);
      return kNoServers;
    case K::unrecognizedFormat: return "The subscription is not in a format Vindle Proxy understands.";
    case K::noUsableProxy: return "No proxy in the profile can be used.";
    case K::notAProfile: return "The file does not look like a profile, a sing-box or Surge file, or a list of links.";
    // The shared directory's own problem fails every file in it: it comes first.
    case K::credentialsRefused:
      return serverStoreMessage("the credential file (credentials.plist in the shared directory) is refused: it "
                                "must be a plain file of yours with mode 0600, not a link",
                                error);
    case K::credentialsNotWritten:
      return serverStoreMessage("the passwords could not be written to credentials.plist in the shared directory",
                                error);
    case K::serverListNotWritten:
      return serverStoreMessage("the server list could not be written to the shared directory", error);
    case K::resolvedNotWritten: return profileStoreMessage("the profile's servers and rules could not be written to the shared directory", error);
    case K::profileNotAdded: return profileStoreMessage("the profile could not be added to the list of profiles in the shared directory", error);
    case K::activeProfileNotWritten: return profileStoreMessage("the active profile could not be written", error);
    case K::configEntryNotWritten: return profileStoreMessage("the profile's configuration entry could not be written to the shared directory", error);
    case K::profileListNotWritten: return profileStoreMessage("the list of profiles could not be written", error);
    case K::defaultServerNotWritten: return profileStoreMessage("the default server could not be written", error);
    case K::documentNotWritten: return "the profile document could not be written (" + error.detail + ")";
    case K::noSuchProfile: return "no profile with id " + error.detail;
    case K::resolvedUnreadable: return "the resolved servers and rules of " + error.detail + " cannot be read";
    case K::notJSON: return "This file is not valid JSON.";
    case K::noOutbounds: return "This sing-box file has no outbounds.";
    case K::noProxySection: return "This Surge file has no [Proxy] section.";
  }
  return error.detail;
}

std::string message(SchemeRefusal refusal, const std::string& name) {
  switch (refusal) {
    case SchemeRefusal::unsupportedYet: return name + " isn't supported yet.";
    case SchemeRefusal::unrecognized: return "Vindle Proxy doesn't recognize this link type.";
  }
  return {};
}

std::string message(const URIParserError& error) {
  using K = URIParserError::Kind;
  switch (error.kind()) {
    case K::unsupportedScheme: return "Unrecognized link type \u201C" + error.first() + "\u201D.";
    case K::unsupportedProtocol:
      return error.first() + " isn't supported. " +
             (error.refusal() ? message(*error.refusal(), error.first()) : error.storedReason());
    case K::invalidFormat: return "This server link is incomplete or malformed.";
    case K::missingRequiredField:
      return "This server link is missing its " + URIParserError::fieldDisplayName(error.first()) + ".";
    case K::emptyInput: return "This doesn't look like a server link.";
    case K::invalidBase64: return "This server link is corrupted (invalid encoding).";
    case K::invalidJSON: return "This server link contains invalid data.";
    case K::invalidHost: return "This server link has no valid address.";
    case K::invalidPort: return "This server link has no valid port.";
  }
  return {};
}

std::string recovery(const URIParserError& error) {
  using K = URIParserError::Kind;
  switch (error.kind()) {
    case K::unsupportedScheme: return "Double-check you copied the whole link, or add this server manually.";
    case K::unsupportedProtocol: return "Pick a server that uses a supported protocol, or add it manually.";
    case K::invalidFormat:
    case K::invalidBase64:
    case K::invalidJSON: return "Re-copy the link from its source and try again.";
    case K::missingRequiredField:
    case K::invalidHost:
    case K::invalidPort: return "Ask your provider for a complete link, or enter the details manually.";
    case K::emptyInput: return "Scan or paste a link that starts with a protocol like ss://, vmess://, or vless://.";
  }
  return {};
}

std::string message(const ClashParseError& error) { return message(profiles::ImportError::of(error)); }

std::string message(const subscriptions::SubscriptionError& error) { return message(error.importError()); }

std::string message(const storage::ServerStoreError& error) { return message(profiles::ImportError::of(error)); }

std::string message(const storage::SharedDirectoryProblem& problem) {
  using K = storage::SharedDirectoryProblem::Kind;
  using Container = storage::SystemExtensionContainer;
  const std::string& user = problem.user;
  const std::string name = "the shared directory " + problem.directory;
  const std::string elsewhere =
      "; or set " + std::string(Container::installDirectoryEnvironmentKey) + " to a directory of " + user + "'s";
  auto install = [&](const char* does) {
    return "as root, `vindleproxy helper install --user " + user + "` " + does + " the group \"" +
           std::string(Container::groupName) + "\" and adds " + user + " to that group" + elsewhere;
  };
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", problem.mode & 07777);
  const std::string held =
      name + " (owner " + problem.owner + ", group " + problem.group + ", mode " + mode + ") is not open to " + user;
  switch (problem.kind) {
    case K::missing: return name + " does not exist and " + user + " cannot make it: " + install("makes it for");
    case K::notADirectory: return name + " is not a directory" + elsewhere;
    case K::notInSharedGroup: return held + ": " + install("gives it to");
    case K::notAMember:
      return held + ": as root, `usermod --append --groups " + std::string(Container::groupName) + " " + user +
             "`, then log in again" + elsewhere;
    case K::joinedSinceLogin: return held + " yet: " + user + " joined its group since logging in; log in again";
    case K::notOpen: return held + elsewhere;
    case K::fileSystemFull:
      return "the file system of " + name + " is full (" +
             (problem.noInodeLeft ? std::string("no inode") : std::to_string(problem.roomBytes / 1024) + " KiB") +
             " left): free some space and try again";
  }
  return name;
}

std::string storedErrorMessage(const std::string& stored) {
  return message(profiles::ImportError::fromStored(stored));
}

namespace {

// Each kind of finding's words, in declared order; {name}, {value} and
// {other} stand for its data. Null: worded from its data.
struct FindingMessageRow {
  ConfigDiagnostic::Kind kind;
  const char* text;
};
using FK = ConfigDiagnostic::Kind;
constexpr std::array<FindingMessageRow, 64> kFindingMessages{{
    {FK::described, nullptr},
    {FK::routingMarkIgnored, "routing-mark is a Linux feature and is ignored on this platform."},
    {FK::interfaceNameNotApplied,
     "interface-name is preserved but not applied: inside a packet tunnel the system already picks the outbound "
     "interface."},
    {FK::unifiedDelayNotApplied,
     "unified-delay is preserved but not applied: health checks measure a direct TCP handshake, so there is no "
     "per-protocol setup cost to subtract."},
    {FK::tcpConcurrentNotApplied,
     "tcp-concurrent is preserved but not applied: the network stack already races candidate addresses when it dials."},
    {FK::dnsSwitchedOff, "The dns section is switched off (enable: false); it is not applied."},
    {FK::allowLanNotApplied,
     "allow-lan is not applied: the local proxy stays on this machine (\"vindleproxy settings set "
     "tunnel_local_proxy_allow_lan true\" shares it with the network)."},
    {FK::proxyNotAMapping, "Proxy entry is not a mapping."},
    {FK::proxyWithoutName, "Proxy is missing a name and was skipped."},
    {FK::proxyWithoutType, "Proxy \"{name}\" has no type and was skipped."},
    {FK::proxyDuplicateName, "Duplicate proxy name \"{name}\"; only the first is used."},
    {FK::proxyWithoutServer, "Proxy \"{name}\" has no server address and was skipped."},
    {FK::mieruPortAndRange, "Proxy \"{name}\" was skipped: mieru: port and port-range cannot be set at the same time"},
    {FK::mieruInvalidPortRange, "Proxy \"{name}\" was skipped: mieru: invalid port-range: {value}"},
    {FK::proxyInvalidPort, "Proxy \"{name}\" has an invalid port and was skipped."},
    {FK::proxyTypeUnsupported, "Unsupported proxy type \"{value}\" for \"{name}\"."},
    {FK::passwordNotText, "The password of \"{name}\" is not a single text; it was left out."},
    {FK::proxyRoutingMarkIgnored, "routing-mark on \"{name}\" is ignored on this platform."},
    {FK::pluginUnsupported, "Plugin \"{value}\" of \"{name}\" is not supported; the server connects without it."},
    {FK::groupWithoutName, "Group is missing a name and was skipped."},
    {FK::groupDuplicateName, "Duplicate group name \"{name}\"; only the first is used."},
    {FK::groupTypeUnsupported, "Group \"{name}\" has unsupported type \"{value}\"."},
    {FK::groupMemberUnknown, "Group \"{name}\" references unknown member \"{value}\"."},
    {FK::groupMemberUnsupported, "Group \"{name}\" references \"{value}\", whose type is not supported."},
    {FK::groupProviderUnknown, "Group \"{name}\" uses unknown provider \"{value}\"."},
    {FK::groupFilterInvalid, "Group \"{name}\" has an invalid filter; it was ignored."},
    {FK::groupExcludeFilterInvalid, "Group \"{name}\" has an invalid exclude-filter; it was ignored."},
    {FK::groupWithoutMembers, "Group \"{name}\" has no members; it falls back to DIRECT."},
    {FK::groupCycle, "Group cycle detected ({value}); the link was removed."},
    {FK::relayTooManyHops,
     "Relay group \"{name}\" has {value} hops; a chain passes through at most {other}. Connections through the group "
     "are refused."},
    {FK::relayNamesItself, "Relay group \"{name}\" names itself as a hop. Connections through the group are refused."},
    {FK::relayHopUsesTLS,
     "Relay group \"{name}\": hop \"{value}\" cannot follow \"{other}\": it uses TLS, and only the first hop of a "
     "chain may. Connections through the group are refused."},
    {FK::relayHopNeedsOwnConnection,
     "Relay group \"{name}\": hop \"{value}\" cannot follow \"{other}\": its protocol needs a connection of its own "
     "(QUIC, UDP or a session it keeps), not one inside another hop. Connections through the group are refused."},
    {FK::relayHopTransport,
     "Relay group \"{name}\": hop \"{value}\" cannot follow \"{other}\": its transport or plugin cannot run inside "
     "another hop (plain TCP, WebSocket and HTTPUpgrade can). Connections through the group are refused."},
    {FK::relayHopProtocol,
     "Relay group \"{name}\": hop \"{value}\" cannot follow \"{other}\": its protocol cannot be a hop of a chain. "
     "Connections through the group are refused."},
    {FK::relayHopBuiltIn,
     "Relay group \"{name}\": hop \"{value}\" cannot follow \"{other}\": a built-in policy is not a proxy. Connections "
     "through the group are refused."},
    {FK::relayHopUnknown,
     "Relay group \"{name}\": hop \"{value}\" cannot follow \"{other}\": it names no proxy or group. Connections "
     "through the group are refused."},
    {FK::dialerNamesItself,
     "\"{name}\" names itself as its dialer-proxy. Its connections are refused rather than made directly."},
    {FK::dialerUnknown,
     "\"{name}\" dials through \"{value}\", which is no proxy or group of this profile. Its connections are refused "
     "rather than made directly."},
    {FK::dialerUsesTLS,
     "\"{name}\" cannot be reached through its dialer-proxy \"{value}\": it uses TLS, and only the first hop of a "
     "chain may. Its connections are refused rather than made directly."},
    {FK::dialerNeedsOwnConnection,
     "\"{name}\" cannot be reached through its dialer-proxy \"{value}\": its protocol needs a connection of its own "
     "(QUIC, UDP or a session it keeps), not one inside another hop. Its connections are refused rather than made "
     "directly."},
    {FK::dialerTransport,
     "\"{name}\" cannot be reached through its dialer-proxy \"{value}\": its transport or plugin cannot run inside "
     "another hop (plain TCP, WebSocket and HTTPUpgrade can). Its connections are refused rather than made directly."},
    {FK::dialerProtocol,
     "\"{name}\" cannot be reached through its dialer-proxy \"{value}\": its protocol cannot be a hop of a chain. Its "
     "connections are refused rather than made directly."},
    {FK::providerTypeUnsupported, "Provider \"{name}\" has unsupported type \"{value}\"."},
    {FK::proxyProviderNotFetched, "Proxy provider \"{name}\" was not fetched."},
    {FK::ruleProviderNotFetched, "Rule provider \"{name}\" was not fetched."},
    {FK::providerProxyUnsupported, "Provider \"{name}\": skipped \"{value}\" (unsupported type {other})"},
    {FK::ruleProviderBehaviorUnknown, "Rule provider \"{name}\" has unknown behavior \"{value}\"; assuming domain."},
    {FK::ruleProviderBinaryFormat,
     "Rule provider \"{name}\" uses the binary {value} format, which is not supported yet. Ask the provider for a text "
     "or yaml URL."},
    {FK::ruleProviderNotLoaded, "Rule provider \"{name}\" could not be loaded; \"{value}\" matches nothing."},
    {FK::geositeEmpty, "GEOSITE category \"{name}\" resolved to no domains; rules using it were dropped."},
    {FK::providerWithoutSource, "Provider \"{name}\" has no url and no local file."},
    {FK::providerHTTPStatus, "The server returned HTTP {value}."},
    {FK::providerTooLarge, "The payload is larger than the configured size limit ({value} bytes)."},
    {FK::providerEmpty, "Provider \"{name}\" downloaded successfully but contained no entries."},
    {FK::providerNotText, "Provider \"{name}\" is not valid UTF-8 text."},
    {FK::providerBinaryFormat, "Unsupported binary format {value}"},
    {FK::ruleLogicalMalformed, "Malformed logical rule"},
    {FK::ruleTypeUnsupported, "Unsupported rule type \"{value}\"; the rule was preserved but is not applied"},
    {FK::ruleWithoutPolicy, "Rule is missing a policy"},
    {FK::rulePolicyUnknown, "Rule points at \"{value}\", which is not a known proxy or group."},
    {FK::subRuleLeftOut, "SUB-RULE rules are not supported; \"{value}\" was left out."},
    {FK::shareLinkRefused, nullptr},
    {FK::listTooLong, "The list holds more than {value} servers; the lines from here on were not read."},
}};

constexpr bool findingMessagesInOrder() {
  for (std::size_t i = 0; i < kFindingMessages.size(); ++i)
    if (kFindingMessages[i].kind != static_cast<FK>(i)) return false;
  return kFindingMessages.size() == ConfigDiagnostic::kindCount;
}
static_assert(findingMessagesInOrder(), "every kind of finding has its words, in declared order");

// The text with its placeholders filled in one pass: data holding "{name}"
// stays as it is.
std::string filledFinding(std::string_view text, const ConfigDiagnostic& d) {
  std::string out;
  while (!text.empty()) {
    std::size_t open = text.find('{');
    out += text.substr(0, open);
    if (open == std::string_view::npos) break;
    text.remove_prefix(open);
    if (text.starts_with("{name}"))
      out += d.name, text.remove_prefix(6);
    else if (text.starts_with("{value}"))
      out += d.value, text.remove_prefix(7);
    else if (text.starts_with("{other}"))
      out += d.other, text.remove_prefix(7);
    else
      out += '{', text.remove_prefix(1);
  }
  return out;
}

}  // namespace

std::string message(const ConfigDiagnostic& finding) {
  if (finding.kind == ConfigDiagnostic::Kind::shareLinkRefused) {
    // What the link gave shows with its control characters made visible.
    ConfigDiagnostic shown = finding;
    shown.name = visibleControls(finding.name);
    shown.other = visibleControls(finding.other);
    if (auto link = URIParserError::ofFinding(shown)) return message(*link);
  }
  auto index = static_cast<std::size_t>(finding.kind);
  const char* text = index < kFindingMessages.size() ? kFindingMessages[index].text : nullptr;
  return text ? filledFinding(text, finding) : finding.value;
}

std::string storedFindingMessage(const std::string& stored) {
  if (auto finding = ConfigDiagnostic::fromStored(stored)) return message(*finding);
  return transportMessage(stored);
}

std::string settingsNotWritten(std::string_view what) {
  std::string out = std::string(what) + " could not be written to the settings file";
  if (auto file = storage::DefaultsSuite::defaultLocation(std::string(storage::AppGroupStore::appGroupID)))
    out += " " + file->string();
  return out;
}

void saySettingsNotWritten(std::ostream& err, std::string_view verb, std::string_view what) {
  err << "vindleproxy " << verb << ": " << settingsNotWritten(what) << "; nothing was changed\n";
}

}  // namespace vindle::cli
