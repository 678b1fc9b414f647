#include "clash/config_diagnostic.h"

#include <array>
#include <cstddef>

namespace vindle {

namespace {

using K = ConfigDiagnostic::Kind;

// Each kind's stored name (never changed once written), in declared order.
struct FindingKindRow {
  K kind;
  std::string_view name;
};
constexpr std::array<FindingKindRow, 64> kFindingKinds{{
    {K::described, "described"},
    {K::routingMarkIgnored, "routingMarkIgnored"},
    {K::interfaceNameNotApplied, "interfaceNameNotApplied"},
    {K::unifiedDelayNotApplied, "unifiedDelayNotApplied"},
    {K::tcpConcurrentNotApplied, "tcpConcurrentNotApplied"},
    {K::dnsSwitchedOff, "dnsSwitchedOff"},
    {K::allowLanNotApplied, "allowLanNotApplied"},
    {K::proxyNotAMapping, "proxyNotAMapping"},
    {K::proxyWithoutName, "proxyWithoutName"},
    {K::proxyWithoutType, "proxyWithoutType"},
    {K::proxyDuplicateName, "proxyDuplicateName"},
    {K::proxyWithoutServer, "proxyWithoutServer"},
    {K::mieruPortAndRange, "mieruPortAndRange"},
    {K::mieruInvalidPortRange, "mieruInvalidPortRange"},
    {K::proxyInvalidPort, "proxyInvalidPort"},
    {K::proxyTypeUnsupported, "proxyTypeUnsupported"},
    {K::passwordNotText, "passwordNotText"},
    {K::proxyRoutingMarkIgnored, "proxyRoutingMarkIgnored"},
    {K::pluginUnsupported, "pluginUnsupported"},
    {K::groupWithoutName, "groupWithoutName"},
    {K::groupDuplicateName, "groupDuplicateName"},
    {K::groupTypeUnsupported, "groupTypeUnsupported"},
    {K::groupMemberUnknown, "groupMemberUnknown"},
    {K::groupMemberUnsupported, "groupMemberUnsupported"},
    {K::groupProviderUnknown, "groupProviderUnknown"},
    {K::groupFilterInvalid, "groupFilterInvalid"},
    {K::groupExcludeFilterInvalid, "groupExcludeFilterInvalid"},
    {K::groupWithoutMembers, "groupWithoutMembers"},
    {K::groupCycle, "groupCycle"},
    {K::relayTooManyHops, "relayTooManyHops"},
    {K::relayNamesItself, "relayNamesItself"},
    {K::relayHopUsesTLS, "relayHopUsesTLS"},
    {K::relayHopNeedsOwnConnection, "relayHopNeedsOwnConnection"},
    {K::relayHopTransport, "relayHopTransport"},
    {K::relayHopProtocol, "relayHopProtocol"},
    {K::relayHopBuiltIn, "relayHopBuiltIn"},
    {K::relayHopUnknown, "relayHopUnknown"},
    {K::dialerNamesItself, "dialerNamesItself"},
    {K::dialerUnknown, "dialerUnknown"},
    {K::dialerUsesTLS, "dialerUsesTLS"},
    {K::dialerNeedsOwnConnection, "dialerNeedsOwnConnection"},
    {K::dialerTransport, "dialerTransport"},
    {K::dialerProtocol, "dialerProtocol"},
    {K::providerTypeUnsupported, "providerTypeUnsupported"},
    {K::proxyProviderNotFetched, "proxyProviderNotFetched"},
    {K::ruleProviderNotFetched, "ruleProviderNotFetched"},
    {K::providerProxyUnsupported, "providerProxyUnsupported"},
    {K::ruleProviderBehaviorUnknown, "ruleProviderBehaviorUnknown"},
    {K::ruleProviderBinaryFormat, "ruleProviderBinaryFormat"},
    {K::ruleProviderNotLoaded, "ruleProviderNotLoaded"},
    {K::geositeEmpty, "geositeEmpty"},
    {K::providerWithoutSource, "providerWithoutSource"},
    {K::providerHTTPStatus, "providerHTTPStatus"},
    {K::providerTooLarge, "providerTooLarge"},
    {K::providerEmpty, "providerEmpty"},
    {K::providerNotText, "providerNotText"},
    {K::providerBinaryFormat, "providerBinaryFormat"},
    {K::ruleLogicalMalformed, "ruleLogicalMalformed"},
    {K::ruleTypeUnsupported, "ruleTypeUnsupported"},
    {K::ruleWithoutPolicy, "ruleWithoutPolicy"},
    {K::rulePolicyUnknown, "rulePolicyUnknown"},
    {K::subRuleLeftOut, "subRuleLeftOut"},
    {K::shareLinkRefused, "shareLinkRefused"},
    {K::listTooLong, "listTooLong"},
}};

constexpr bool findingKindsInOrder() {
  for (std::size_t i = 0; i < kFindingKinds.size(); ++i)
    if (kFindingKinds[i].kind != static_cast<K>(i)) return false;
  return true;
}
static_assert(findingKindsInOrder() && kFindingKinds.size() == ConfigDiagnostic::kindCount,
              "every kind of ConfigDiagnostic has its row, in declared order");

constexpr std::array<K, kFindingKinds.size()> allFindingKinds() {
  std::array<K, kFindingKinds.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = kFindingKinds[i].kind;
  return out;
}
constexpr std::array<K, kFindingKinds.size()> kAllFindingKinds = allFindingKinds();

constexpr std::string_view kStoredFindingPrefix = "finding:";

// ':' parts the fields and '%' escapes; both are written as %XX.
std::string escapedField(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += "%25";
    else if (c == ':') out += "%3A";
    else out += c;
  }
  return out;
}

std::optional<std::string> unescapedField(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    std::string_view code = text.substr(i + 1, 2);
    if (code == "25") out += '%';
    else if (code == "3A") out += ':';
    else return std::nullopt;
    i += 2;
  }
  return out;
}

}  // namespace

std::string_view ConfigDiagnostic::kindName(Kind kind) {
  auto index = static_cast<std::size_t>(kind);
  return index < kFindingKinds.size() ? kFindingKinds[index].name : std::string_view();
}

std::optional<ConfigDiagnostic::Kind> ConfigDiagnostic::kindNamed(std::string_view text) {
  for (const auto& row : kFindingKinds)
    if (row.name == text) return row.kind;
  return std::nullopt;
}

std::span<const ConfigDiagnostic::Kind> ConfigDiagnostic::allKinds() { return kAllFindingKinds; }

std::string ConfigDiagnostic::stored() const {
  return std::string(kStoredFindingPrefix) + std::string(kindName(kind)) + ":" + escapedField(name) + ":" +
         escapedField(value) + ":" + escapedField(other);
}

std::optional<ConfigDiagnostic> ConfigDiagnostic::fromStored(std::string_view text) {
  if (!text.starts_with(kStoredFindingPrefix)) return std::nullopt;
  text.remove_prefix(kStoredFindingPrefix.size());
  std::array<std::string_view, 4> parts;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::size_t colon = text.find(':');
    if ((colon == std::string_view::npos) != (i + 1 == parts.size())) return std::nullopt;
    parts[i] = text.substr(0, colon);
    if (colon != std::string_view::npos) text.remove_prefix(colon + 1);
  }
  auto kind = kindNamed(parts[0]);
  auto name = unescapedField(parts[1]);
  auto value = unescapedField(parts[2]);
  auto other = unescapedField(parts[3]);
  if (!kind || !name || !value || !other) return std::nullopt;
  ConfigDiagnostic finding;
  finding.kind = *kind;
  finding.name = std::move(*name);
  finding.value = std::move(*value);
  finding.other = std::move(*other);
  return finding;
}

}  // namespace vindle
