#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "model/proxy_protocol.h"

namespace vindle {

// Why the link reader refuses a scheme: one the table knows but the system
// does not read yet, or one outside the table. The screens and the command
// line word it with the scheme's display name.
enum class SchemeRefusal {
  unsupportedYet,
  unrecognized,
};
// Every refusal, in declared order.
inline constexpr std::array<SchemeRefusal, 2> kSchemeRefusals = {SchemeRefusal::unsupportedYet,
                                                                 SchemeRefusal::unrecognized};
// The stable name a stored finding keeps ("unsupportedYet"), and the refusal
// of such a name (nothing for any other text).
std::string_view schemeRefusalName(SchemeRefusal refusal);
std::optional<SchemeRefusal> schemeRefusalNamed(std::string_view name);

// What the scheme of a pasted or scanned text is: its display name, whether the
// system reads it, and whether it names a subscription rather than a server.
struct SchemeDetection {
  std::string scheme;  // lower-cased
  std::string displayName;
  bool isSupported = false;
  std::optional<SchemeRefusal> refusal;  // set when not supported
  bool isSubscription = false;

  bool operator==(const SchemeDetection&) const = default;
};

// One row of the scheme table: the one list of the link schemes the system
// knows, which the link reader and the profile format sniffer also go by.
struct SchemeInfo {
  std::string_view name;
  bool supported = false;
  std::optional<SchemeRefusal> refusal;
  bool subscription = false;
  // The protocol of the server a link of this scheme is read as; none for a
  // scheme that names no server.
  std::optional<ProxyProtocol> reads;
};

// The row of a lower-case scheme, or nullptr.
const SchemeInfo* schemeInfo(std::string_view lowercaseScheme);
// The protocol a link of this lower-case scheme is read as; nothing when the
// link reader reads no server from it.
std::optional<ProxyProtocol> serverLinkProtocol(std::string_view lowercaseScheme);

// The scheme is the text before the first "://", or before the first ":"
// without one; nothing for an empty text or scheme. Schemes outside the table
// are described as unknown (upper-cased name, not supported).
std::optional<SchemeDetection> detectLinkScheme(std::string_view text);

}  // namespace vindle
