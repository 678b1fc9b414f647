#pragma once

// The account's server list: the XML text of the sign-in reply's "servers"
// key, read into one element map per <server> element, and each map decoded
// into a ProvisioningServer with its address and preshared key unmasked.
//
// XML form: every element named exactly "server" (case-sensitive) opens one
// entry wherever it stands; its child elements' lower-cased names are the keys
// and their trimmed character data the values (CDATA sections and attributes
// are not read; a later child of the same name wins; a nested element ends
// the outer one). Documents with a DTD are refused: no entity of any kind is
// expanded.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::astrill {

using ElementMap = std::map<std::string, std::string>;

// The element maps in document order; nullopt when the document is not
// well-formed or carries a document type declaration.
std::optional<std::vector<ElementMap>> parseServerList(std::string_view xml);

struct ProvisioningServer {
  enum class Proto { other, wireGuard, openWeb };

  std::int64_t id = 0;
  std::int64_t sid = 0;
  std::string name;
  std::optional<std::string> country;
  std::optional<std::string> iso;
  std::optional<std::int64_t> flags;
  std::optional<std::int64_t> serverFlags;
  std::optional<std::int64_t> sharedFlags;
  std::optional<std::string> authData;
  Proto proto = Proto::other;
  std::string protoText;  // the received text when `proto` is other
  std::string encodedIP;
  std::optional<std::string> ip;  // unmasked dotted IPv4
  std::vector<std::int64_t> ports;
  std::optional<std::string> psk;  // unmasked, lower-case hex
  std::optional<std::int64_t> rsaKeyID;
  std::optional<std::int64_t> cipher;
  std::optional<std::string> simHost;
  std::optional<std::string> programID;
  std::optional<std::string> programParams;
  std::optional<std::int64_t> version;

  bool operator==(const ProvisioningServer&) const = default;

  // One element map decoded with the 64-bit unmasking key of the reply;
  // nullopt drops the entry (no readable "sid"/"id", or no "ip").
  static std::optional<ProvisioningServer> decode(const ElementMap& elements, std::uint64_t unmaskingKey);
};

// Decimal 64-bit integer with an optional sign, after trimming spaces and
// tabs; nullopt for a missing key or anything else.
std::optional<std::int64_t> integerValue(std::string_view key, const ElementMap& elements);
// Strict decimal: optional "+"/"-", then digits only, within 64 bits.
std::optional<std::int64_t> parseDecimal(std::string_view text);
std::optional<std::string> unmaskAddress(std::string_view masked, std::int64_t sid, std::uint64_t key);
std::optional<std::string> unmaskPSK(std::string_view masked, std::int64_t sid, std::uint64_t key);
// Hexadecimal pairs, high digit first; a single trailing character is ignored.
std::optional<std::string> hexBytes(std::string_view text);
std::string lowerHex(std::string_view bytes);

}  // namespace vindle::astrill
