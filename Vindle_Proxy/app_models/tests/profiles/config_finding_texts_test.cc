#include "app_models/profiles/config_finding_texts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app_models/profiles/profile_import_texts.h"
#include "links/uri_parser_error.h"

namespace vindle::app {
namespace {

// Every kind of the profile reader's findings in words, with its data in
// place: a kind added without a row here fails.
TEST(ConfigFindingTexts, EveryKindInWords) {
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
    EXPECT_EQ(configFindingText(finding), QString::fromUtf8(row.expected)) << ConfigDiagnostic::kindName(row.kind);
    EXPECT_TRUE(covered.insert(row.kind).second) << "two rows for " << ConfigDiagnostic::kindName(row.kind);
  }
  for (auto kind : ConfigDiagnostic::allKinds())
    EXPECT_TRUE(covered.count(kind)) << "no row for " << ConfigDiagnostic::kindName(kind);
}

// Data that holds a placeholder stays as it is; a list that gave no servers
// says why its first line was refused, also when an older build kept that
// reason as a sentence.
TEST(ConfigFindingTexts, FindingsWithTheirData) {
  struct Case {
    const char* name;
    QString text;
    const char* expected;
  };
  const auto noPort = URIParserError::invalidPort().finding("lines[0]");
  for (const auto& c : std::vector<Case>{
           {"a link's field", configFindingText(URIParserError::missingRequiredField("psk").finding("lines[3]")),
            "This server link is missing its pre-shared key."},
           {"data holding %2",
            configFindingText({.kind = ConfigDiagnostic::Kind::proxyTypeUnsupported, .name = "%2", .value = "x"}),
            "Unsupported proxy type \"x\" for \"%2\"."},
           {"no servers, and why", importErrorText({profiles::ImportError::Kind::noServersFound, noPort.stored()}),
            "No proxy servers were found in the subscription. This server link has no valid port."},
           {"no servers, stored", storedImportErrorText("error-kind:noServersFound:" + noPort.stored()),
            "No proxy servers were found in the subscription. This server link has no valid port."},
           {"no servers, an older build's reason",
            storedImportErrorText("error-kind:noServersFound:This server link has no valid port."),
            "No proxy servers were found in the subscription. This server link has no valid port."},
           {"a stored finding", storedFindingText(noPort.stored()), "This server link has no valid port."},
           {"a refused link as the reason", importErrorText(profiles::ImportError::described(noPort.stored())),
            "This server link has no valid port."},
           {"a provider's stored status", storedFindingText("finding:providerHTTPStatus::503:"),
            "The server returned HTTP 503."},
           {"an older build's status", storedFindingText("The server returned HTTP 503."),
            "The server returned HTTP 503."},
           {"an older build's finding", storedFindingText("Proxy entry is not a mapping."),
            "Proxy entry is not a mapping."},
       }) {
    EXPECT_EQ(c.text, QString::fromUtf8(c.expected)) << c.name;
  }
}

}  // namespace
}  // namespace vindle::app
