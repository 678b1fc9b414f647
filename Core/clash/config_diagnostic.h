#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vindle {

// One finding of a tolerant profile reader: the entry was skipped or kept, and
// this says why and where, as a kind with its data. The desktop program and
// the command line word each kind.
struct ConfigDiagnostic {
  enum class Severity { error, warning, info };

  // The data each kind carries is in its comment: `name` is the proxy, group,
  // provider or category the finding is about, `value` what was met there,
  // `other` a second value. Counts are written in decimal.
  enum class Kind {
    described,  // value: a text as it came (a reader's own)
    // Settings of the document kept but not used here.
    routingMarkIgnored,
    interfaceNameNotApplied,
    unifiedDelayNotApplied,
    tcpConcurrentNotApplied,
    dnsSwitchedOff,
    allowLanNotApplied,
    // Proxies.
    proxyNotAMapping,
    proxyWithoutName,
    proxyWithoutType,         // name
    proxyDuplicateName,       // name
    proxyWithoutServer,       // name
    mieruPortAndRange,        // name
    mieruInvalidPortRange,    // name, value: the range
    proxyInvalidPort,         // name
    proxyTypeUnsupported,     // name, value: the type
    passwordNotText,          // name
    proxyRoutingMarkIgnored,  // name
    pluginUnsupported,        // name, value: the plugin
    // Groups.
    groupWithoutName,
    groupDuplicateName,         // name
    groupTypeUnsupported,       // name, value: the type
    groupMemberUnknown,         // name, value: the member
    groupMemberUnsupported,     // name, value: the member
    groupProviderUnknown,       // name, value: the provider
    groupFilterInvalid,         // name
    groupExcludeFilterInvalid,  // name
    groupWithoutMembers,        // name
    groupCycle,                 // name: the group the link left, value: the cycle, "A → B → A"
    // Chains: a relay group's hops (name: the group, value: the hop, other:
    // the hop before it) and a proxy's dialer-proxy (name: the proxy, value:
    // the dialer).
    relayTooManyHops,  // name, value: its hops, other: the most a chain passes
    relayNamesItself,  // name
    relayHopUsesTLS,
    relayHopNeedsOwnConnection,
    relayHopTransport,
    relayHopProtocol,
    relayHopBuiltIn,
    relayHopUnknown,
    dialerNamesItself,  // name
    dialerUnknown,
    dialerUsesTLS,
    dialerNeedsOwnConnection,
    dialerTransport,
    dialerProtocol,
    // Providers.
    providerTypeUnsupported,      // name, value: the type
    proxyProviderNotFetched,      // name
    ruleProviderNotFetched,       // name
    providerProxyUnsupported,     // name, value: the proxy, other: its type
    ruleProviderBehaviorUnknown,  // name, value: the behavior
    ruleProviderBinaryFormat,     // name, value: the format
    ruleProviderNotLoaded,        // name, value: the rule
    geositeEmpty,                 // name: the category
    // A provider's download, as its status keeps it.
    providerWithoutSource,  // name
    providerHTTPStatus,     // value: the status
    providerTooLarge,       // value: the size limit in bytes
    providerEmpty,          // name
    providerNotText,        // name
    providerBinaryFormat,   // value: the format
    // Rules.
    ruleLogicalMalformed,
    ruleTypeUnsupported,  // value: the type word
    ruleWithoutPolicy,
    rulePolicyUnknown,  // value: the policy
    subRuleLeftOut,     // value: the rule
    // Lists of share links.
    shareLinkRefused,  // value: the link error's kind name, name and other: its data
    listTooLong,       // value: the most servers read (stays last)
  };
  static constexpr std::size_t kindCount = static_cast<std::size_t>(Kind::listTooLong) + 1;

  Severity severity = Severity::warning;
  Kind kind = Kind::described;
  std::string name;
  std::string value;
  std::string other;
  std::optional<std::string> path;   // "proxy-groups[2].type"
  std::optional<std::int64_t> line;  // 1-based, when the reader knows it

  bool operator==(const ConfigDiagnostic&) const = default;

  static std::string_view rawValue(Severity severity);
  // Exact, case-sensitive: "warning" gives `warning`, "Warning" nothing.
  static std::optional<Severity> severityFromRawValue(std::string_view text);

  // A stable name of each kind ("proxyInvalidPort"), for JSON and stored forms.
  static std::string_view kindName(Kind kind);
  static std::optional<Kind> kindNamed(std::string_view text);
  // Every kind, in declared order.
  static std::span<const Kind> allKinds();

  // The kind with its data as one line ("finding:proxyInvalidPort:a%3Ab::"),
  // for a reason stored as text; severity, path and line are left out.
  std::string stored() const;
  // That line read back; nothing for any other text (an older build's
  // sentence), which the caller shows as it stands.
  static std::optional<ConfigDiagnostic> fromStored(std::string_view text);
};

}  // namespace vindle
