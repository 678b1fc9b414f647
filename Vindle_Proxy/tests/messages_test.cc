// The command line's words for the failures Core reports as kinds: every
// kind has a message, and those that scripts and people read keep their
// wording with the data in place.

#include "cli/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cli/module_consent.h"
#include "cli/provider_words.h"
#include "rewrites/tests/script_power_cases.h"
#include "support/text.h"
#include "testing/module_warning_cases.h"
#include "testing/provider_words_cases.h"
#include "testing/shared_directory_cases.h"
#include "testing/transport_failure_cases.h"

namespace vindle::cli {
namespace {

template <class E>
std::vector<E> everyValue(E last) {
  std::vector<E> out;
  for (int i = 0; i <= static_cast<int>(last); ++i) out.push_back(static_cast<E>(i));
  return out;
}

TEST(CliMessages, EveryKindHasAMessage) {
  for (auto code : everyValue(providers::MullvadError::Code::invalidDeviceID))
    EXPECT_FALSE(message(providers::MullvadError{code}).empty()) << int(code);
  for (auto code : everyValue(providers::IVPNError::Code::notConfigured))
    EXPECT_FALSE(message(providers::IVPNError{code}).empty()) << int(code);
  for (auto code : everyValue(providers::AirVPNError::Code::notConfigured))
    EXPECT_FALSE(message(providers::AirVPNError{code}).empty()) << int(code);
  for (auto code : everyValue(providers::PanelError::Code::rejectedInput))
    EXPECT_FALSE(message(providers::PanelError{code}).empty()) << int(code);
  for (auto kind : everyValue(astrill::ProvisioningError::Kind::notConfigured))
    EXPECT_FALSE(message(astrill::ProvisioningError(kind)).empty()) << int(kind);
  for (auto kind : everyValue(astrill::ServerAuthError::Kind::corruptedReply))
    EXPECT_FALSE(message(astrill::ServerAuthError(kind)).empty()) << int(kind);
  for (auto kind : everyValue(geoip::UpdateErrorKind::insecureMirror))
    EXPECT_FALSE(message(geoip::UpdateError{kind}).empty()) << int(kind);
  for (auto kind : everyValue(rewrites::SubscribeError::Kind::notWritten))
    EXPECT_FALSE(message(rewrites::SubscribeError{kind, {}}).empty()) << int(kind);
  for (auto kind : everyValue(rewrites::OverrideParseError::Kind::notAMapping))
    EXPECT_FALSE(message(rewrites::OverrideParseError{kind, {}}).empty()) << int(kind);
  EXPECT_FALSE(message(rewrites::ModuleRefusal{}).empty());
  for (auto refusal : kSchemeRefusals)
    EXPECT_FALSE(message(refusal, "Name").empty()) << schemeRefusalName(refusal);
  for (auto kind : everyValue(profiles::ImportError::Kind::noProxySection))
    if (kind != profiles::ImportError::Kind::described)
      EXPECT_FALSE(message(profiles::ImportError{kind, {}}).empty()) << int(kind);
  for (auto kind : everyValue(geoip::GeoIPErrorKind::invalidDatabaseType))
    EXPECT_FALSE(message(geoip::GeoIPError{kind}).empty()) << int(kind);
  for (auto kind : everyValue(storage::ServerStoreError::Kind::listNotWritten))
    EXPECT_FALSE(message(storage::ServerStoreError(kind)).empty()) << int(kind);
  for (auto kind : everyValue(dns::DNSTestError::Kind::noRecords))
    EXPECT_FALSE(message(dns::DNSTestError{kind, {}}).empty()) << int(kind);
  for (auto kind : everyValue(dns::CatalogueRefreshError::Kind::incomplete))
    if (kind != dns::CatalogueRefreshError::Kind::transport)
      EXPECT_FALSE(message(dns::CatalogueRefreshError{kind, {}}).empty()) << int(kind);
  for (auto kind : everyValue(rules::ListUpdateError::Kind::cacheNotWritten)) {
    if (kind == rules::ListUpdateError::Kind::transport) continue;  // the transport's own text
    EXPECT_FALSE(message(rules::ListUpdateError{kind, {}}).empty()) << int(kind);
    EXPECT_FALSE(regionalMessage("Telegram", rules::ListUpdateError{kind, {}}).empty()) << int(kind);
  }
}

TEST(CliMessages, ImportProgressLines) {
  using Kind = subscriptions::ImportStage::Kind;
  struct Case {
    subscriptions::ImportStage stage;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{{{Kind::resolvingProviders, {}, 0, 3}, "Resolving providers 1 of 3\u2026"},
                                         {{Kind::resolvingProviders, {}, 2, 3}, "Resolving providers 3 of 3\u2026"},
                                         {{Kind::resolvingProviders, {}, 0, 0}, "Resolving providers\u2026"},
                                         {{Kind::downloading}, "Downloading\u2026"},
                                         {{Kind::detecting}, "Detecting format\u2026"},
                                         {{Kind::parsing}, "Parsing\u2026"},
                                         {{Kind::converting}, "Building\u2026"},
                                         {{Kind::done}, "Done"}})
    EXPECT_EQ(progressLine(c.stage), c.text) << c.text;
}

TEST(CliMessages, WordingWithItsData) {
  using geoip::UpdateError;
  using geoip::UpdateErrorKind;
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  };
  for (const auto& c : std::vector<Case>{
           {"mullvad http with code", message(providers::MullvadError{providers::MullvadError::Code::http, 500, "OOPS"}),
            "Mullvad returned OOPS (HTTP 500)."},
           {"mullvad http bare", message(providers::MullvadError{providers::MullvadError::Code::http, 503, std::nullopt}),
            "Mullvad returned HTTP 503."},
           {"ivpn http", message(providers::IVPNError{providers::IVPNError::Code::http, {}, {}, 500, "down"}),
            "IVPN returned down (500)."},
           {"ivpn http bare", message(providers::IVPNError{providers::IVPNError::Code::http, {}, {}, 502, std::nullopt}),
            "IVPN returned an error (502)."},
           {"airvpn api", message(providers::AirVPNError{providers::AirVPNError::Code::api, "Unknown account"}),
            "AirVPN returned Unknown account."},
           {"panel http", message(providers::PanelError{providers::PanelError::Code::http, {}, 404}),
            "The panel returned HTTP 404."},
           {"panel address", message(providers::PanelError{providers::PanelError::Code::invalidPanelURL}),
            "That doesn't look like a panel address. It should start with https://"},
           {"astrill server", message(astrill::ProvisioningError::server("E1", std::nullopt)),
            "The server rejected the request. (error E1)"},
           {"astrill password", message(astrill::ProvisioningError::server(std::nullopt, "Wrong password")),
            "Wrong password"},
           {"astrill http", message(astrill::ProvisioningError::http(404)), "The server returned an error (HTTP 404)."},
           {"astrill not configured", message(astrill::ProvisioningError(astrill::ProvisioningError::Kind::notConfigured)),
            "not configured"},
           {"auth corrupt", message(astrill::ServerAuthError(astrill::ServerAuthError::Kind::corruptedReply)),
            "Auth reply is corrupted"},
           {"geoip 404", message(UpdateError{UpdateErrorKind::downloadFailed, "GeoLite2-ASN.mmdb", "HTTP 404"}),
            "Failed to download GeoLite2-ASN.mmdb: HTTP 404"},
           {"geoip not mmdb", message(UpdateError{UpdateErrorKind::notAValidMMDB, "GeoLite2-Country.mmdb"}),
            "The downloaded file (GeoLite2-Country.mmdb) is not a valid MMDB database."},
           {"geoip swapped",
            message(UpdateError{UpdateErrorKind::unexpectedDatabaseType, {}, {}, "ASN", "GeoLite2-Country"}),
            "Downloaded database type mismatch (expected ASN, got GeoLite2-Country)."},
           {"geoip insecure", message(UpdateError{UpdateErrorKind::insecureMirror}), "The mirror URL must use https."},
           {"subscribe 404", message(rewrites::SubscribeError{rewrites::SubscribeError::Kind::fetchFailed, "HTTP 404"}),
            "Could not download it: HTTP 404"},
           {"override empty", message(rewrites::OverrideParseError{rewrites::OverrideParseError::Kind::empty, {}}),
            "The override file is empty."},
           {"override list",
            message(rewrites::OverrideParseError{rewrites::OverrideParseError::Kind::notAMapping, {}}),
            "The override file is not a YAML mapping."},
           {"module empty", message(rewrites::ModuleRefusal{}), "The module adds nothing that can be used."},
           {"profile empty", message(ClashParseError{ClashParseError::Kind::empty, {}}), "The file is empty."},
           {"profile not a mapping", message(ClashParseError{ClashParseError::Kind::notAMapping, {}}),
            "The file does not look like a Clash configuration."},
           {"profile not yaml", message(ClashParseError{ClashParseError::Kind::notYAML, "bad indent at line 3"}),
            "The file is not valid YAML: bad indent at line 3"},
           {"subscription invalid", message(subscriptions::SubscriptionError{}), "Subscription response is invalid."},
           {"subscription of no servers",
            message(subscriptions::SubscriptionError{subscriptions::SubscriptionError::Kind::noServersFound, {}, {}}),
            "No proxy servers were found in the subscription."},
           {"subscription of refused lines",
            message(subscriptions::SubscriptionError{subscriptions::SubscriptionError::Kind::noServersFound,
                                                     "This server link has no valid address.", {}}),
            "No proxy servers were found in the subscription. This server link has no valid address."},
           {"subscription format",
            message(subscriptions::SubscriptionError{subscriptions::SubscriptionError::Kind::unrecognizedFormat, {}, {}}),
            "The subscription is not in a format Vindle Proxy understands."},
           {"subscription transport",
            message(subscriptions::SubscriptionError{subscriptions::SubscriptionError::Kind::transport,
                                                     "Connection refused", {}}),
            "Connection refused"},
           {"dns test invalid server", message(dns::DNSTestError{dns::DNSTestError::Kind::invalidServer, {}}),
            "Invalid server format"},
           {"dns test unrecognised address",
            message(dns::DNSTestError{dns::DNSTestError::Kind::unrecognisedAddress, {}}),
            "Unrecognised resolver address"},
           {"dns test timed out", message(dns::DNSTestError{dns::DNSTestError::Kind::timedOut, {}}), "Timed out"},
           {"dns test no records", message(dns::DNSTestError{dns::DNSTestError::Kind::noRecords, {}}),
            "No records returned"},
           {"dns test client's text", message(dns::DNSTestError{dns::DNSTestError::Kind::failed, "HTTP 502"}),
            "HTTP 502"},
           {"rule list status", message(rules::ListUpdateError{rules::ListUpdateError::Kind::httpStatus, {}, 404}),
            "HTTP status 404"},
           {"rule list empty", message(rules::ListUpdateError{rules::ListUpdateError::Kind::emptyResponse, {}}),
            "empty response"},
           {"rule list not text", message(rules::ListUpdateError{rules::ListUpdateError::Kind::notUTF8, {}}),
            "the list is not UTF-8 text"},
           {"rule list 304 without a copy",
            message(rules::ListUpdateError{rules::ListUpdateError::Kind::notModifiedNoCopy, {}}),
            "not modified, but no copy is cached"},
           {"rule list cache", message(rules::ListUpdateError{rules::ListUpdateError::Kind::cacheNotWritten, {}}),
            "the cache could not be written"},
           {"rule list transport",
            message(rules::ListUpdateError{rules::ListUpdateError::Kind::transport, "Could not connect to the server."}),
            "Could not connect to the server."},
           {"regional status",
            regionalMessage("Telegram", rules::ListUpdateError{rules::ListUpdateError::Kind::httpStatus, {}, 403}),
            "Failed to fetch rules for Telegram."},
           {"regional empty",
            regionalMessage("OpenAI", rules::ListUpdateError{rules::ListUpdateError::Kind::emptyResponse, {}}),
            "Empty response for OpenAI."},
           {"regional not text", regionalMessage("OpenAI", rules::ListUpdateError{rules::ListUpdateError::Kind::notUTF8, {}}),
            "Empty response for OpenAI."},
           {"regional transport",
            regionalMessage("OpenAI", rules::ListUpdateError{rules::ListUpdateError::Kind::transport, "Timed out"}),
            "Timed out"},
           {"subscription profile refused",
            message(subscriptions::SubscriptionError{subscriptions::SubscriptionError::Kind::parseFailed, {}, {},
                                                     ClashParseError{ClashParseError::Kind::empty, {}}}),
            "The file is empty."},
           {"no usable proxy", message(profiles::ImportError{profiles::ImportError::Kind::noUsableProxy, {}}),
            "No proxy in the profile can be used."},
           {"not a profile", message(profiles::ImportError{profiles::ImportError::Kind::notAProfile, {}}),
            "The file does not look like a profile, a sing-box or Surge file, or a list of links."},
           {"credentials refused",
            message(profiles::ImportError{profiles::ImportError::Kind::credentialsRefused, {}}),
            "the credential file (credentials.plist in the shared directory) is refused: it must be a plain file of "
            "yours with mode 0600, not a link"},
           {"the shared directory first",
            message(profiles::ImportError{profiles::ImportError::Kind::serverListNotWritten, "the folder is read-only"}),
            "the folder is read-only"},
           {"geoip open", message(geoip::GeoIPError{geoip::GeoIPErrorKind::openFailed, 1}),
            "Failed to open database: 1 - File open error"},
           {"geoip name", message(geoip::GeoIPError{geoip::GeoIPErrorKind::lookupFailed, 0, -2}),
            "Failed to lookup: mmdb error 0 (Success), network error -2"},
           {"geoip family", message(geoip::GeoIPError{geoip::GeoIPErrorKind::lookupFailed, 11}),
            "Failed to lookup: error 11 - IPv6 lookup in IPv4 database"},
           {"geoip data", message(geoip::GeoIPError{geoip::GeoIPErrorKind::dataParsingFailed, 0, {}, "Unknown data type: 4"}),
            "Failed to parse data: Unknown data type: 4"},
           {"geoip type", message(geoip::GeoIPError{geoip::GeoIPErrorKind::invalidDatabaseType}),
            "Invalid database type (requires GeoIP2 format)"},
           {"subscribed", summary(rewrites::RewriteReport{"list", 2, 1, 0, 1, 0, std::nullopt}),
            "list: 2 rewrites, 1 script, 0 hosts"},
           {"subscribed with losses", summary(rewrites::RewriteReport{"Reddit", 1, 3, 1, 1, 2, "4 lines of an unknown kind"}),
            "Reddit: 1 rewrite, 3 scripts, 1 host; 2 could not be downloaded; 4 lines of an unknown kind"},
           {"link scheme", message(URIParserError::unsupportedScheme("sub")), "Unrecognized link type \u201Csub\u201D."},
           {"link scheme, what to do", recovery(URIParserError::unsupportedScheme("sub")),
            "Double-check you copied the whole link, or add this server manually."},
           {"link field", message(URIParserError::missingRequiredField("psk")),
            "This server link is missing its pre-shared key."},
           {"link field, what to do", recovery(URIParserError::missingRequiredField("psk")),
            "Ask your provider for a complete link, or enter the details manually."},
           {"link empty, what to do", recovery(URIParserError::emptyInput()),
            "Scan or paste a link that starts with a protocol like ss://, vmess://, or vless://."},
           {"link base64", message(URIParserError::invalidBase64()), "This server link is corrupted (invalid encoding)."},
           {"a stored kind", storedErrorMessage("error-kind:invalidResponse"), "Subscription response is invalid."},
           {"an older build's text", storedErrorMessage("The server answered 502."), "The server answered 502."},
       }) {
    EXPECT_EQ(c.text, c.expected) << c.name;
  }
}

// Every kind of the profile reader's findings in words, with its data in
// place: a kind added without a row here fails.
TEST(CliMessages, EveryFindingKindInWords) {
  using K = ConfigDiagnostic::Kind;
  struct Row {
    K kind;
    const char* expected;  // with name "A", value "B", other "C"
  };
  const std::vector<Row> rows = {
      {K::described, "B"},
      {K::shareLinkRefused, "Unrecognized link type \u201CA\u201D."},
      {K::routingMarkIgnored, "routing-mark is a Linux feature and is ignored on this platform."},
      {K::interfaceNameNotApplied,
       "interface-name is preserved but not applied: inside a packet tunnel the system already picks the outbound "
       "interface."},
      {K::unifiedDelayNotApplied,
       "unified-delay is preserved but not applied: health checks measure a direct TCP handshake, so there is no "
       "per-protocol setup cost to subtract."},
      {K::tcpConcurrentNotApplied,
       "tcp-concurrent is preserved but not applied: the network stack already races candidate addresses when it "
       "dials."},
      {K::dnsSwitchedOff, "The dns section is switched off (enable: false); it is not applied."},
      {K::allowLanNotApplied,
       "allow-lan is not applied: the local proxy stays on this machine (\"vindleproxy settings set "
       "tunnel_local_proxy_allow_lan true\" shares it with the network)."},
      {K::proxyNotAMapping, "Proxy entry is not a mapping."},
      {K::proxyWithoutName, "Proxy is missing a name and was skipped."},
      {K::proxyWithoutType, "Proxy \"A\" has no type and was skipped."},
      {K::proxyDuplicateName, "Duplicate proxy name \"A\"; only the first is used."},
      {K::proxyWithoutServer, "Proxy \"A\" has no server address and was skipped."},
      {K::mieruPortAndRange, "Proxy \"A\" was skipped: mieru: port and port-range cannot be set at the same time"},
      {K::mieruInvalidPortRange, "Proxy \"A\" was skipped: mieru: invalid port-range: B"},
      {K::proxyInvalidPort, "Proxy \"A\" has an invalid port and was skipped."},
      {K::proxyTypeUnsupported, "Unsupported proxy type \"B\" for \"A\"."},
      {K::passwordNotText, "The password of \"A\" is not a single text; it was left out."},
      {K::proxyRoutingMarkIgnored, "routing-mark on \"A\" is ignored on this platform."},
      {K::pluginUnsupported, "Plugin \"B\" of \"A\" is not supported; the server connects without it."},
      {K::groupWithoutName, "Group is missing a name and was skipped."},
      {K::groupDuplicateName, "Duplicate group name \"A\"; only the first is used."},
      {K::groupTypeUnsupported, "Group \"A\" has unsupported type \"B\"."},
      {K::groupMemberUnknown, "Group \"A\" references unknown member \"B\"."},
      {K::groupMemberUnsupported, "Group \"A\" references \"B\", whose type is not supported."},
      {K::groupProviderUnknown, "Group \"A\" uses unknown provider \"B\"."},
      {K::groupFilterInvalid, "Group \"A\" has an invalid filter; it was ignored."},
      {K::groupExcludeFilterInvalid, "Group \"A\" has an invalid exclude-filter; it was ignored."},
      {K::groupWithoutMembers, "Group \"A\" has no members; it falls back to DIRECT."},
      {K::groupCycle, "Group cycle detected (B); the link was removed."},
      {K::relayTooManyHops,
       "Relay group \"A\" has B hops; a chain passes through at most C. Connections through the group are refused."},
      {K::relayNamesItself, "Relay group \"A\" names itself as a hop. Connections through the group are refused."},
      {K::relayHopUsesTLS,
       "Relay group \"A\": hop \"B\" cannot follow \"C\": it uses TLS, and only the first hop of a chain may. "
       "Connections through the group are refused."},
      {K::relayHopNeedsOwnConnection,
       "Relay group \"A\": hop \"B\" cannot follow \"C\": its protocol needs a connection of its own (QUIC, UDP or a "
       "session it keeps), not one inside another hop. Connections through the group are refused."},
      {K::relayHopTransport,
       "Relay group \"A\": hop \"B\" cannot follow \"C\": its transport or plugin cannot run inside another hop (plain "
       "TCP, WebSocket and HTTPUpgrade can). Connections through the group are refused."},
      {K::relayHopProtocol,
       "Relay group \"A\": hop \"B\" cannot follow \"C\": its protocol cannot be a hop of a chain. Connections through "
       "the group are refused."},
      {K::relayHopBuiltIn,
       "Relay group \"A\": hop \"B\" cannot follow \"C\": a built-in policy is not a proxy. Connections through the "
       "group are refused."},
      {K::relayHopUnknown,
       "Relay group \"A\": hop \"B\" cannot follow \"C\": it names no proxy or group. Connections through the group "
       "are refused."},
      {K::dialerNamesItself,
       "\"A\" names itself as its dialer-proxy. Its connections are refused rather than made directly."},
      {K::dialerUnknown,
       "\"A\" dials through \"B\", which is no proxy or group of this profile. Its connections are refused rather than "
       "made directly."},
      {K::dialerUsesTLS,
       "\"A\" cannot be reached through its dialer-proxy \"B\": it uses TLS, and only the first hop of a chain may. "
       "Its connections are refused rather than made directly."},
      {K::dialerNeedsOwnConnection,
       "\"A\" cannot be reached through its dialer-proxy \"B\": its protocol needs a connection of its own (QUIC, UDP "
       "or a session it keeps), not one inside another hop. Its connections are refused rather than made directly."},
      {K::dialerTransport,
       "\"A\" cannot be reached through its dialer-proxy \"B\": its transport or plugin cannot run inside another hop "
       "(plain TCP, WebSocket and HTTPUpgrade can). Its connections are refused rather than made directly."},
      {K::dialerProtocol,
       "\"A\" cannot be reached through its dialer-proxy \"B\": its protocol cannot be a hop of a chain. Its "
       "connections are refused rather than made directly."},
      {K::providerTypeUnsupported, "Provider \"A\" has unsupported type \"B\"."},
      {K::proxyProviderNotFetched, "Proxy provider \"A\" was not fetched."},
      {K::ruleProviderNotFetched, "Rule provider \"A\" was not fetched."},
      {K::providerProxyUnsupported, "Provider \"A\": skipped \"B\" (unsupported type C)"},
      {K::ruleProviderBehaviorUnknown, "Rule provider \"A\" has unknown behavior \"B\"; assuming domain."},
      {K::ruleProviderBinaryFormat,
       "Rule provider \"A\" uses the binary B format, which is not supported yet. Ask the provider for a text or yaml "
       "URL."},
      {K::ruleProviderNotLoaded, "Rule provider \"A\" could not be loaded; \"B\" matches nothing."},
      {K::geositeEmpty, "GEOSITE category \"A\" resolved to no domains; rules using it were dropped."},
      {K::providerWithoutSource, "Provider \"A\" has no url and no local file."},
      {K::providerHTTPStatus, "The server returned HTTP B."},
      {K::providerTooLarge, "The payload is larger than the configured size limit (B bytes)."},
      {K::providerEmpty, "Provider \"A\" downloaded successfully but contained no entries."},
      {K::providerNotText, "Provider \"A\" is not valid UTF-8 text."},
      {K::providerBinaryFormat, "Unsupported binary format B"},
      {K::ruleLogicalMalformed, "Malformed logical rule"},
      {K::ruleTypeUnsupported, "Unsupported rule type \"B\"; the rule was preserved but is not applied"},
      {K::ruleWithoutPolicy, "Rule is missing a policy"},
      {K::rulePolicyUnknown, "Rule points at \"B\", which is not a known proxy or group."},
      {K::subRuleLeftOut, "SUB-RULE rules are not supported; \"B\" was left out."},
      {K::listTooLong, "The list holds more than B servers; the lines from here on were not read."},
  };
  std::set<K> covered;
  for (const auto& row : rows) {
    ConfigDiagnostic finding{.kind = row.kind, .name = "A", .value = "B", .other = "C"};
    if (row.kind == K::shareLinkRefused) finding = URIParserError::unsupportedScheme("A").finding("lines[0]");
    EXPECT_EQ(message(finding), row.expected) << ConfigDiagnostic::kindName(row.kind);
    EXPECT_TRUE(covered.insert(row.kind).second) << "two rows for " << ConfigDiagnostic::kindName(row.kind);
  }
  for (auto kind : ConfigDiagnostic::allKinds())
    EXPECT_TRUE(covered.count(kind)) << "no row for " << ConfigDiagnostic::kindName(kind);
}

// A refused link's finding reads as the link's own message, with what the
// link gave made visible; a list that gave no servers says why its first line
// was refused, also when an older build kept that reason as a sentence.
TEST(CliMessages, FindingsWithTheirData) {
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  };
  const auto noPort = URIParserError::invalidPort().finding("lines[0]");
  for (const auto& c : std::vector<Case>{
           {"a link's field", message(URIParserError::missingRequiredField("psk").finding("lines[3]")),
            "This server link is missing its pre-shared key."},
           {"a link's control characters", message(URIParserError::unsupportedScheme("a\x1b[2Jb").finding("lines[0]")),
            "Unrecognized link type \u201Ca\\x1b[2Jb\u201D."},
           {"an unsupported protocol",
            message(URIParserError::unsupportedProtocol("SSR", SchemeRefusal::unsupportedYet).finding("l")),
            "SSR isn't supported. SSR isn't supported yet."},
           {"an unrecognized scheme",
            message(URIParserError::unsupportedProtocol("FOO", SchemeRefusal::unrecognized).finding("l")),
            "FOO isn't supported. Vindle Proxy doesn't recognize this link type."},
           {"an unsupported protocol, an older build's reason",
            message(ConfigDiagnostic{.kind = ConfigDiagnostic::Kind::shareLinkRefused,
                                     .name = "SSR",
                                     .value = "unsupportedProtocol",
                                     .other = "Use ss."}),
            "SSR isn't supported. Use ss."},
           {"data with a placeholder's name",
            message(
                ConfigDiagnostic{.kind = ConfigDiagnostic::Kind::proxyWithoutType, .name = "{value}", .value = "x"}),
            "Proxy \"{value}\" has no type and was skipped."},
           {"a hop after TLS",
            message(ConfigDiagnostic{.kind = ConfigDiagnostic::Kind::relayHopUsesTLS,
            .name = "Chain",
            .value = "tls-exit",
            .other = "front"}),
            "Relay group \"Chain\": hop \"tls-exit\" cannot follow \"front\": it uses TLS, and only the first hop of a "
            "chain may. Connections through the group are refused."},
           {"no servers, and why",
            message(profiles::ImportError{profiles::ImportError::Kind::noServersFound, noPort.stored()}),
            "No proxy servers were found in the subscription. This server link has no valid port."},
           {"no servers, an older build's reason",
            storedErrorMessage("error-kind:noServersFound:This server link has no valid port."),
            "No proxy servers were found in the subscription. This server link has no valid port."},
           {"a stored finding", storedFindingMessage(noPort.stored()), "This server link has no valid port."},
           {"an entry not written", message(profiles::ImportError{profiles::ImportError::Kind::configEntryNotWritten, {}}),
            "the profile's configuration entry could not be written to the shared directory"},
           {"the default server, and why",
            message(profiles::ImportError{profiles::ImportError::Kind::defaultServerNotWritten, "the folder is read-only"}),
            "the default server could not be written: the folder is read-only"},
           {"the document not written",
            message(profiles::ImportError{profiles::ImportError::Kind::documentNotWritten, "Permission denied"}),
            "the profile document could not be written (Permission denied)"},
           {"no such profile",
            message(profiles::ImportError{profiles::ImportError::Kind::noSuchProfile,
                                          "6F1A0C3E-5B8D-4E2A-9C7B-1D2E3F4A5B6C"}),
            "no profile with id 6F1A0C3E-5B8D-4E2A-9C7B-1D2E3F4A5B6C"},
           {"resolved form unreadable",
            message(profiles::ImportError{profiles::ImportError::Kind::resolvedUnreadable, "Work"}),
            "the resolved servers and rules of Work cannot be read"},
           {"a module installed", message(rewrites::ModuleInstalled{"Upper", 1, 2, 3, 4}),
            "Imported Upper: 1 hosts, 2 rewrites, 3 rules, 4 scripts"},
           {"a module without a name installed", message(rewrites::ModuleInstalled{{}, 0, 0, 0, 0}),
            "Imported the module: 0 hosts, 0 rewrites, 0 rules, 0 scripts"},
           {"catalogue transport", message(dns::CatalogueRefreshError{dns::CatalogueRefreshError::Kind::transport, "refused"}),
            "refused"},
           {"catalogue download failed",
            message(dns::CatalogueRefreshError{dns::CatalogueRefreshError::Kind::downloadFailed, {}}),
            "Provider list download failed."},
           {"catalogue incomplete", message(dns::CatalogueRefreshError{dns::CatalogueRefreshError::Kind::incomplete, {}}),
            "Downloaded list looked incomplete \u2014 keeping the existing providers."},
           {"not json", message(profiles::ImportError{profiles::ImportError::Kind::notJSON, {}}),
            "This file is not valid JSON."},
           {"no outbounds", message(profiles::ImportError{profiles::ImportError::Kind::noOutbounds, {}}),
            "This sing-box file has no outbounds."},
           {"no proxy section", message(profiles::ImportError{profiles::ImportError::Kind::noProxySection, {}}),
            "This Surge file has no [Proxy] section."},
           {"a refused link as the reason", message(profiles::ImportError::described(noPort.stored())),
            "This server link has no valid port."},
           {"a provider's stored status", storedFindingMessage("finding:providerHTTPStatus::503:"),
            "The server returned HTTP 503."},
           {"a transport's own words", storedFindingMessage("Connection refused"), "Connection refused"},
           {"an older build's finding", storedFindingMessage("Proxy entry is not a mapping."),
            "Proxy entry is not a mapping."},
       }) {
    EXPECT_EQ(c.text, c.expected) << c.name;
  }
}

// Why nothing can be stored, in the words people and scripts read: every
// kind has its row, with its data in place; a store write names it first.
TEST(CliMessages, TheSharedDirectorysProblemInWords) {
  using Problem = storage::SharedDirectoryProblem;
  const auto cases = testing::sharedDirectoryCases();
  for (int i = 0; !Problem::kindName(static_cast<Problem::Kind>(i)).empty(); ++i) {
    bool hasRow = false;
    for (const auto& c : cases) hasRow = hasRow || c.problem.kind == static_cast<Problem::Kind>(i);
    EXPECT_TRUE(hasRow) << "no row for " << Problem::kindName(static_cast<Problem::Kind>(i));
  }
  for (const auto& c : cases) EXPECT_EQ(message(c.problem), c.words) << c.name;

  using Kind = profiles::ImportError::Kind;
  const auto& fullCase = *std::find_if(cases.begin(), cases.end(), [](const auto& c) {
    return c.problem.kind == Problem::Kind::fileSystemFull;
  });
  const auto& full = fullCase.problem;
  const std::string fullWords = fullCase.words;
  EXPECT_EQ(message(profiles::ImportError{Kind::serverListNotWritten, {}, full}), fullWords);
  EXPECT_EQ(message(profiles::ImportError{Kind::credentialsRefused, {}, full}), fullWords);
  EXPECT_EQ(message(profiles::ImportError{Kind::profileListNotWritten, {}, full}),
            "the list of profiles could not be written: " + fullWords);
}

// A failed request or download in the words people and scripts read: every
// code and cause has its row, with its data in place; kept as text (a
// provider's lastError, a list's last error) it reads the same, and what an
// older build kept stays as it stands.
TEST(CliMessages, TransportFailuresInWords) {
  const auto cases = ::vindle::testing::transportFailureCases();
  EXPECT_EQ(::vindle::testing::transportFailuresWithoutRow(cases), std::vector<std::string>{});
  for (const auto& c : cases) {
    EXPECT_EQ(message(c.error), c.words) << c.name;
    if (c.error.http) EXPECT_EQ(message(*c.error.http), c.words) << c.name;
    EXPECT_EQ(transportMessage(c.error.stored()), c.words) << c.name;
    EXPECT_EQ(storedFindingMessage(c.error.stored()), c.words) << c.name;
    EXPECT_EQ(withTransportMessages("  not downloaded: https://s.example/a.js: " + c.error.stored() + "\nScripts: 0"),
              std::string("  not downloaded: https://s.example/a.js: ") + c.words + "\nScripts: 0")
        << c.name;
  }
  for (const char* old : {"The request timed out.", "Connection refused", "error-kind:http:{\"code\":\"later\"}"}) {
    EXPECT_EQ(transportMessage(old), old);
    EXPECT_EQ(storedFindingMessage(old), old);
  }
  const std::string tooLarge = net::HttpError{net::HttpErrorCode::badResponse, {}, net::HttpErrorCause::tooLarge}.stored();
  EXPECT_EQ(message(geoip::UpdateError{geoip::UpdateErrorKind::downloadFailed, "GeoLite2-Country.mmdb", tooLarge}),
            "Failed to download GeoLite2-Country.mmdb: The response is too large.");
  EXPECT_EQ(message(profiles::ImportError::described(net::HttpError{net::HttpErrorCode::timedOut}.stored())),
            "The request timed out.");
}

// The built-in provider entries in the words `providers list --json` gives
// them; the test fails when an entry has no row, and when a row names no
// entry. A downloaded entry's own words are listed as they came.
TEST(CliMessages, EveryBuiltInProviderInWords) {
  const auto cases = testing::providerWordsCases();
  const auto& builtIn = providers::ProviderDirectory::builtIn().providers;
  EXPECT_EQ(cases.size(), builtIn.size());
  for (const auto& provider : builtIn) {
    auto c = std::find_if(cases.begin(), cases.end(), [&](const auto& row) { return row.id == provider.id; });
    if (c == cases.end()) {
      ADD_FAILURE() << "no row for " << provider.id;
      continue;
    }
    const providers::Provider shown = worded(provider);
    EXPECT_EQ(shown.summary, c->summary) << provider.id;
    EXPECT_EQ(shown.instructions, c->steps) << provider.id;
    EXPECT_EQ(shown.urlHint, c->urlHint ? c->urlHint : provider.urlHint) << provider.id;
  }
  providers::Provider own = builtIn.front();
  own.summary = "Own words";
  EXPECT_EQ(worded(own), own);
  providers::Provider unknown;
  unknown.id = "newvpn";
  EXPECT_EQ(worded(unknown), unknown);
}

// A module's warnings and the hooks it leaves out, in the words the desktop
// program gives them too; fails when a kind has no row.
TEST(CliMessages, EveryModuleWarningInWords) {
  const auto cases = testing::moduleWarningCases();
  for (auto kind : testing::everyModuleWarningKind()) {
    auto row = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.warning.kind == kind; });
    if (row == cases.end()) {
      ADD_FAILURE() << "no row for warning kind " << int(kind);
      continue;
    }
    EXPECT_EQ(message(row->warning), row->words) << int(kind);
  }
  EXPECT_TRUE(testing::everyFailedScriptReasonHasARow());
  for (const auto& c : testing::failedScriptCases()) EXPECT_EQ(message(c.failed), c.words);
}

// The preview of a module as `module import` gets it, without a network:
// what the reader found, with the code of each hook given.
rewrites::ModulePreview previewOf(const std::string& text, std::vector<rewrites::PreviewScript> scripts = {},
                                  std::vector<rewrites::FailedScript> failed = {}) {
  auto parsed = rewrites::parseOverrideModule(text);
  rewrites::ModulePreview preview;
  preview.source = "m.stoverride";
  preview.size = text.size();
  preview.sha256 = "ab12";
  preview.module = std::get<rewrites::OverrideModule>(parsed);
  preview.sweep = rewrites::sweepOf(preview.module);
  preview.hostsAdded = preview.module.mitmHostnames;
  preview.scripts = std::move(scripts);
  preview.failedScripts = std::move(failed);
  return preview;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (auto line : ascii::split(text, '\n')) lines.emplace_back(line);
  return lines;
}

// The consent names every item the module adds, in its order, and each
// hook's code with its powers, then the hooks left out and the warnings.
TEST(CliMessages, ModuleConsentInWords) {
  const std::string module = R"(name: Fix
http:
  mitm: [api.test]
  url-rewrite:
    - ^https://ads - reject
  body-rewrite:
    - ^https://api response-json-del $.ads
script:
  - {name: fix, match: ^https://api, type: response}
  - {name: orphan, match: ^https://c, type: request}
script-providers:
  fix: {url: https://cdn.test/fix.js}
rules:
  - DOMAIN-SUFFIX,example.test,PROXY
  - DOMAIN,
)";
  const auto preview = previewOf(module, {{"https://cdn.test/fix.js", 10, "cd34", {"features", "stop"}}},
                                 {{"orphan", rewrites::FailedScript::Reason::noProvider, {}}});
  EXPECT_EQ(consent(preview), "Module: Fix\n"
                              "  m.stoverride, " + std::to_string(module.size()) + " bytes, SHA-256 ab12\n"
                              "Hosts added to HTTPS interception: 1\n"
                              "  api.test\n"
                              "URL rewrites: 1\n"
                              "  ^https://ads - reject\n"
                              "Body rewrites: 1\n"
                              "  ^https://api response-json-del $.ads\n"
                              "Rules: 1\n"
                              "  DOMAIN-SUFFIX,example.test,PROXY\n"
                              "Scripts: 2\n"
                              "  https://cdn.test/fix.js\n"
                              "    10 bytes, SHA-256 cd34\n"
                              "    powers over the tunnel: change its feature switches, stop it\n"
                              "  not installed: orphan: no script provider\n"
                              "Warning: Skipped rule with no value: DOMAIN,\n");
  rewrites::ModulePreview unnamed = preview;
  unnamed.module.name.clear();
  EXPECT_TRUE(consent(unnamed).starts_with("Module: (no name)\n")) << consent(unnamed);
  // The powers line names each power a hook's code asks for.
  for (const auto& c : {rewrites::kNoPowers, rewrites::kStopAndSwitches, rewrites::kEvaluate}) {
    auto asking = previewOf(module, {{"https://cdn.test/fix.js", 10, "cd34", c.powers}});
    EXPECT_NE(consent(asking).find(c.line), std::string::npos) << c.name << "\n" << consent(asking);
  }
}

// Every rule shows, and a rule that sends a broad range DIRECT or to REJECT
// is warned about; what the module does to all traffic is said first, right
// after the module's two header lines.
TEST(CliMessages, ModuleConsentWarnsOnBroadRangesAndSweeps) {
  const std::string quiet = R"(name: Quiet
rules:
  - IP-CIDR,0.0.0.0/0,DIRECT
  - IP-CIDR,10.1.0.0/16,DIRECT
  - DOMAIN-SUFFIX,ads.test,REJECT
  - DOMAIN-SUFFIX,com,REJECT
  - IP-CIDR6,::/0,DIRECT
  - DOMAIN-SUFFIX,example.test,PROXY
)";
  const std::string text = consent(previewOf(quiet));
  for (const char* line : {"Rules: 6\n", "  IP-CIDR,0.0.0.0/0,DIRECT\n", "  IP-CIDR,10.1.0.0/16,DIRECT\n",
                           "  DOMAIN-SUFFIX,ads.test,REJECT\n", "  IP-CIDR6,::/0,DIRECT\n",
                           "  DOMAIN-SUFFIX,example.test,PROXY\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  auto warned = [&](const std::string& rule) { return text.find("Warning: " + rule + " ") != std::string::npos; };
  EXPECT_TRUE(warned("IP-CIDR,0.0.0.0/0,DIRECT"));
  EXPECT_TRUE(warned("IP-CIDR6,::/0,DIRECT"));
  EXPECT_TRUE(warned("DOMAIN-SUFFIX,com,REJECT"));
  EXPECT_FALSE(warned("IP-CIDR,10.1.0.0/16,DIRECT"));
  EXPECT_FALSE(warned("DOMAIN-SUFFIX,ads.test,REJECT"));
  EXPECT_FALSE(warned("DOMAIN-SUFFIX,example.test,PROXY"));
  EXPECT_NE(text.find("Warning: IP-CIDR,0.0.0.0/0,DIRECT sends a broad range of traffic DIRECT, outside the tunnel, "
                      "while it shows Connected\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Warning: DOMAIN-SUFFIX,com,REJECT blocks a broad range of traffic\n"), std::string::npos)
      << text;

  struct Row {
    const char* name;
    const char* module;
    std::vector<std::string> warnings;
  };
  const Row rows[] = {
      {"every host intercepted", "http:\n  mitm:\n    - \"*\"\n    - api.test\n",
       {"Warning: this module intercepts the HTTPS traffic of every host (*)"}},
      {"all IPv4 direct", "rules:\n  - IP-CIDR,0.0.0.0/0,DIRECT\n",
       {"Warning: this module sends all IPv4 traffic DIRECT, outside the tunnel, while it shows Connected"}},
      {"all IPv6 direct", "rules:\n  - IP-CIDR6,::/0,DIRECT\n",
       {"Warning: this module sends all IPv6 traffic DIRECT, outside the tunnel, while it shows Connected"}},
      {"both, and every host", "http:\n  mitm: \"*\"\nrules:\n  - IP-CIDR,0.0.0.0/0,DIRECT\n  - IP-CIDR6,::/0,DIRECT\n",
       {"Warning: this module intercepts the HTTPS traffic of every host (*)",
        "Warning: this module sends all IPv4 and IPv6 traffic DIRECT, outside the tunnel, while it shows Connected"}},
      {"a range is no sweep", "http:\n  mitm: \"*.api.test\"\nrules:\n  - IP-CIDR,0.0.0.0/1,DIRECT\n"
                              "  - IP-CIDR,0.0.0.0/0,REJECT\n",
       {}},
  };
  for (const auto& r : rows) {
    const std::string shown = consent(previewOf(r.module));
    const auto lines = linesOf(shown);
    ASSERT_GT(lines.size(), 2 + r.warnings.size()) << r.name;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 2 + static_cast<long>(r.warnings.size())),
              r.warnings)
        << r.name << "\n" << shown;
    if (r.warnings.empty()) EXPECT_TRUE(lines[2].starts_with("Hosts added")) << shown;
  }
}

}  // namespace
}  // namespace vindle::cli
