#include "app_models/profiles/config_finding_texts.h"

#include <QCoreApplication>
#include <array>
#include <cstddef>

#include "app_models/profiles/link_texts.h"
#include "app_models/shell/transport_texts.h"
#include "links/uri_parser_error.h"

namespace vindle::app {

namespace {

struct FindingTexts {
  Q_DECLARE_TR_FUNCTIONS(FindingTexts)
};

using FindingKind = ConfigDiagnostic::Kind;

// Which of a finding's data fills %1, %2 and %3 of its text.
enum class FindingField { none, name, value, other };

struct FindingTextRow {
  FindingKind kind;
  const char* text;  // null: worded from its data (a description, a link's refusal)
  std::array<FindingField, 3> fields{FindingField::none, FindingField::none, FindingField::none};
};

// One row per kind, in declared order.
constexpr std::array<FindingTextRow, 64> kFindingTexts{{
    {FindingKind::described, nullptr},
    {FindingKind::routingMarkIgnored, QT_TR_NOOP("routing-mark is a Linux feature and is ignored on this platform.")},
    {FindingKind::interfaceNameNotApplied,
     QT_TR_NOOP("interface-name is preserved but not applied: inside a packet tunnel the "
                "system already picks the outbound interface.")},
    {FindingKind::unifiedDelayNotApplied,
     QT_TR_NOOP("unified-delay is preserved but not applied: health checks measure a direct "
                "TCP handshake, so there is no per-protocol setup cost to subtract.")},
    {FindingKind::tcpConcurrentNotApplied,
     QT_TR_NOOP("tcp-concurrent is preserved but not applied: the network stack already "
                "races candidate addresses when it dials.")},
    {FindingKind::dnsSwitchedOff, QT_TR_NOOP("The dns section is switched off (enable: false); it is not applied.")},
    {FindingKind::allowLanNotApplied,
     QT_TR_NOOP("allow-lan is not applied: the local proxy stays on this machine (\"vindleproxy settings set "
                "tunnel_local_proxy_allow_lan true\" shares it with the network).")},
    {FindingKind::proxyNotAMapping, QT_TR_NOOP("Proxy entry is not a mapping.")},
    {FindingKind::proxyWithoutName, QT_TR_NOOP("Proxy is missing a name and was skipped.")},
    {FindingKind::proxyWithoutType, QT_TR_NOOP("Proxy \"%1\" has no type and was skipped."), {FindingField::name}},
    {FindingKind::proxyDuplicateName,
     QT_TR_NOOP("Duplicate proxy name \"%1\"; only the first is used."),
     {FindingField::name}},
    {FindingKind::proxyWithoutServer,
     QT_TR_NOOP("Proxy \"%1\" has no server address and was skipped."),
     {FindingField::name}},
    {FindingKind::mieruPortAndRange,
     QT_TR_NOOP("Proxy \"%1\" was skipped: mieru: port and port-range cannot be set at the same time"),
     {FindingField::name}},
    {FindingKind::mieruInvalidPortRange,
     QT_TR_NOOP("Proxy \"%1\" was skipped: mieru: invalid port-range: %2"),
     {FindingField::name, FindingField::value}},
    {FindingKind::proxyInvalidPort,
     QT_TR_NOOP("Proxy \"%1\" has an invalid port and was skipped."),
     {FindingField::name}},
    {FindingKind::proxyTypeUnsupported,
     QT_TR_NOOP("Unsupported proxy type \"%1\" for \"%2\"."),
     {FindingField::value, FindingField::name}},
    {FindingKind::passwordNotText,
     QT_TR_NOOP("The password of \"%1\" is not a single text; it was left out."),
     {FindingField::name}},
    {FindingKind::proxyRoutingMarkIgnored,
     QT_TR_NOOP("routing-mark on \"%1\" is ignored on this platform."),
     {FindingField::name}},
    {FindingKind::pluginUnsupported,
     QT_TR_NOOP("Plugin \"%1\" of \"%2\" is not supported; the server connects without it."),
     {FindingField::value, FindingField::name}},
    {FindingKind::groupWithoutName, QT_TR_NOOP("Group is missing a name and was skipped.")},
    {FindingKind::groupDuplicateName,
     QT_TR_NOOP("Duplicate group name \"%1\"; only the first is used."),
     {FindingField::name}},
    {FindingKind::groupTypeUnsupported,
     QT_TR_NOOP("Group \"%1\" has unsupported type \"%2\"."),
     {FindingField::name, FindingField::value}},
    {FindingKind::groupMemberUnknown,
     QT_TR_NOOP("Group \"%1\" references unknown member \"%2\"."),
     {FindingField::name, FindingField::value}},
    {FindingKind::groupMemberUnsupported,
     QT_TR_NOOP("Group \"%1\" references \"%2\", whose type is not supported."),
     {FindingField::name, FindingField::value}},
    {FindingKind::groupProviderUnknown,
     QT_TR_NOOP("Group \"%1\" uses unknown provider \"%2\"."),
     {FindingField::name, FindingField::value}},
    {FindingKind::groupFilterInvalid,
     QT_TR_NOOP("Group \"%1\" has an invalid filter; it was ignored."),
     {FindingField::name}},
    {FindingKind::groupExcludeFilterInvalid,
     QT_TR_NOOP("Group \"%1\" has an invalid exclude-filter; it was ignored."),
     {FindingField::name}},
    {FindingKind::groupWithoutMembers,
     QT_TR_NOOP("Group \"%1\" has no members; it falls back to DIRECT."),
     {FindingField::name}},
    {FindingKind::groupCycle, QT_TR_NOOP("Group cycle detected (%1); the link was removed."), {FindingField::value}},
    {FindingKind::relayTooManyHops,
     QT_TR_NOOP("Relay group \"%1\" has %2 hops; a chain passes through at most %3. Connections through the group are "
                "refused."),
     {FindingField::name, FindingField::value, FindingField::other}},
    {FindingKind::relayNamesItself,
     QT_TR_NOOP("Relay group \"%1\" names itself as a hop. Connections through the group are refused."),
     {FindingField::name}},
    {FindingKind::relayHopUsesTLS,
     QT_TR_NOOP("Relay group \"%1\": hop \"%2\" cannot follow \"%3\": it uses TLS, and only the first hop of a chain "
                "may. Connections through the group are refused."),
     {FindingField::name, FindingField::value, FindingField::other}},
    {FindingKind::relayHopNeedsOwnConnection,
     QT_TR_NOOP(
         "Relay group \"%1\": hop \"%2\" cannot follow \"%3\": its protocol needs a connection of its own (QUIC, UDP "
         "or a session it keeps), not one inside another hop. Connections through the group are refused."),
     {FindingField::name, FindingField::value, FindingField::other}},
    {FindingKind::relayHopTransport,
     QT_TR_NOOP("Relay group \"%1\": hop \"%2\" cannot follow \"%3\": its transport or plugin cannot run inside "
                "another hop (plain TCP, WebSocket and HTTPUpgrade can). Connections through the group are refused."),
     {FindingField::name, FindingField::value, FindingField::other}},
    {FindingKind::relayHopProtocol,
     QT_TR_NOOP("Relay group \"%1\": hop \"%2\" cannot follow \"%3\": its protocol cannot be a hop of a chain. "
                "Connections through the group are refused."),
     {FindingField::name, FindingField::value, FindingField::other}},
    {FindingKind::relayHopBuiltIn,
     QT_TR_NOOP("Relay group \"%1\": hop \"%2\" cannot follow \"%3\": a built-in policy is not a proxy. Connections "
                "through the group are refused."),
     {FindingField::name, FindingField::value, FindingField::other}},
    {FindingKind::relayHopUnknown,
     QT_TR_NOOP("Relay group \"%1\": hop \"%2\" cannot follow \"%3\": it names no proxy or group. Connections through "
                "the group are refused."),
     {FindingField::name, FindingField::value, FindingField::other}},
    {FindingKind::dialerNamesItself,
     QT_TR_NOOP("\"%1\" names itself as its dialer-proxy. Its connections are refused rather than made directly."),
     {FindingField::name}},
    {FindingKind::dialerUnknown,
     QT_TR_NOOP("\"%1\" dials through \"%2\", which is no proxy or group of this profile. Its connections are refused "
                "rather than made directly."),
     {FindingField::name, FindingField::value}},
    {FindingKind::dialerUsesTLS,
     QT_TR_NOOP("\"%1\" cannot be reached through its dialer-proxy \"%2\": it uses TLS, and only the first hop of a "
                "chain may. Its connections are refused rather than made directly."),
     {FindingField::name, FindingField::value}},
    {FindingKind::dialerNeedsOwnConnection,
     QT_TR_NOOP("\"%1\" cannot be reached through its dialer-proxy \"%2\": its protocol needs a connection of its own "
                "(QUIC, UDP or a session it keeps), not one inside another hop. Its connections are refused rather "
                "than made directly."),
     {FindingField::name, FindingField::value}},
    {FindingKind::dialerTransport,
     QT_TR_NOOP(
         "\"%1\" cannot be reached through its dialer-proxy \"%2\": its transport or plugin cannot run inside another "
         "hop (plain TCP, WebSocket and HTTPUpgrade can). Its connections are refused rather than made directly."),
     {FindingField::name, FindingField::value}},
    {FindingKind::dialerProtocol,
     QT_TR_NOOP("\"%1\" cannot be reached through its dialer-proxy \"%2\": its protocol cannot be a hop of a chain. "
                "Its connections are refused rather than made directly."),
     {FindingField::name, FindingField::value}},
    {FindingKind::providerTypeUnsupported,
     QT_TR_NOOP("Provider \"%1\" has unsupported type \"%2\"."),
     {FindingField::name, FindingField::value}},
    {FindingKind::proxyProviderNotFetched, QT_TR_NOOP("Proxy provider \"%1\" was not fetched."), {FindingField::name}},
    {FindingKind::ruleProviderNotFetched, QT_TR_NOOP("Rule provider \"%1\" was not fetched."), {FindingField::name}},
    {FindingKind::providerProxyUnsupported,
     QT_TR_NOOP("Provider \"%1\": skipped \"%2\" (unsupported type %3)"),
     {FindingField::name, FindingField::value, FindingField::other}},
    {FindingKind::ruleProviderBehaviorUnknown,
     QT_TR_NOOP("Rule provider \"%1\" has unknown behavior \"%2\"; assuming domain."),
     {FindingField::name, FindingField::value}},
    {FindingKind::ruleProviderBinaryFormat,
     QT_TR_NOOP("Rule provider \"%1\" uses the binary %2 format, which is not supported yet. Ask the provider for a "
                "text or yaml URL."),
     {FindingField::name, FindingField::value}},
    {FindingKind::ruleProviderNotLoaded,
     QT_TR_NOOP("Rule provider \"%1\" could not be loaded; \"%2\" matches nothing."),
     {FindingField::name, FindingField::value}},
    {FindingKind::geositeEmpty,
     QT_TR_NOOP("GEOSITE category \"%1\" resolved to no domains; rules using it were dropped."),
     {FindingField::name}},
    {FindingKind::providerWithoutSource, QT_TR_NOOP("Provider \"%1\" has no url and no local file."), {FindingField::name}},
    {FindingKind::providerHTTPStatus, QT_TR_NOOP("The server returned HTTP %1."), {FindingField::value}},
    {FindingKind::providerTooLarge, QT_TR_NOOP("The payload is larger than the configured size limit (%1 bytes)."), {FindingField::value}},
    {FindingKind::providerEmpty, QT_TR_NOOP("Provider \"%1\" downloaded successfully but contained no entries."), {FindingField::name}},
    {FindingKind::providerNotText, QT_TR_NOOP("Provider \"%1\" is not valid UTF-8 text."), {FindingField::name}},
    {FindingKind::providerBinaryFormat, QT_TR_NOOP("Unsupported binary format %1"), {FindingField::value}},
    {FindingKind::ruleLogicalMalformed, QT_TR_NOOP("Malformed logical rule")},
    {FindingKind::ruleTypeUnsupported,
     QT_TR_NOOP("Unsupported rule type \"%1\"; the rule was preserved but is not applied"),
     {FindingField::value}},
    {FindingKind::ruleWithoutPolicy, QT_TR_NOOP("Rule is missing a policy")},
    {FindingKind::rulePolicyUnknown,
     QT_TR_NOOP("Rule points at \"%1\", which is not a known proxy or group."),
     {FindingField::value}},
    {FindingKind::subRuleLeftOut,
     QT_TR_NOOP("SUB-RULE rules are not supported; \"%1\" was left out."),
     {FindingField::value}},
    {FindingKind::shareLinkRefused, nullptr},
    {FindingKind::listTooLong,
     QT_TR_NOOP("The list holds more than %1 servers; the lines from here on were not read."),
     {FindingField::value}},
}};

constexpr bool findingTextsInOrder() {
  for (std::size_t i = 0; i < kFindingTexts.size(); ++i)
    if (kFindingTexts[i].kind != static_cast<FindingKind>(i)) return false;
  return kFindingTexts.size() == ConfigDiagnostic::kindCount;
}
static_assert(findingTextsInOrder(), "every kind of finding has its text, in declared order");

QString fieldText(const ConfigDiagnostic& d, FindingField field) {
  switch (field) {
    case FindingField::name:
      return QString::fromStdString(d.name);
    case FindingField::value:
      return QString::fromStdString(d.value);
    case FindingField::other:
      return QString::fromStdString(d.other);
    case FindingField::none:
      break;
  }
  return {};
}

}  // namespace

QString configFindingText(const ConfigDiagnostic& finding) {
  if (finding.kind == FindingKind::shareLinkRefused)
    if (auto link = URIParserError::ofFinding(finding)) return shareLinkErrorText(*link);
  auto index = static_cast<std::size_t>(finding.kind);
  const char* text = index < kFindingTexts.size() ? kFindingTexts[index].text : nullptr;
  if (!text) return QString::fromStdString(finding.value);
  QString out = FindingTexts::tr(text);
  const auto& fields = kFindingTexts[index].fields;
  if (fields[2] != FindingField::none)
    return out.arg(fieldText(finding, fields[0]), fieldText(finding, fields[1]), fieldText(finding, fields[2]));
  if (fields[1] != FindingField::none) return out.arg(fieldText(finding, fields[0]), fieldText(finding, fields[1]));
  if (fields[0] != FindingField::none) return out.arg(fieldText(finding, fields[0]));
  return out;
}

QString storedFindingText(const std::string& stored) {
  if (auto finding = ConfigDiagnostic::fromStored(stored)) return configFindingText(*finding);
  return transportText(stored);
}

}  // namespace vindle::app
