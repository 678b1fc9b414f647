// WireGuard configuration text: an [Interface] and a [Peer] section, as wg(8)
// and VPN providers write them, AmneziaWG keys included.

#include "links/link_text.h"
#include "links/reader_support.h"
#include "links/uri_parser.h"
#include "support/text.h"

namespace vindle::URIParser {

namespace {

struct WireGuardSections {
  QueryParameters interface;  // lower-cased keys
  QueryParameters peer;
};

WireGuardSections readSections(std::string_view text) {
  WireGuardSections sections;
  std::string section;
  for (auto rawLine : links::splitLines(text)) {
    std::string_view line = links::trimWhitespace(rawLine);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = ascii::toLower(line);
      continue;
    }
    auto parts = links::splitOnceOmittingEmpty(line, '=');
    if (parts.size() != 2) continue;
    std::string key = ascii::toLower(links::trimWhitespace(parts[0]));
    std::string value(links::trimWhitespace(parts[1]));
    QueryParameters* into = section == "[interface]" ? &sections.interface
                            : section == "[peer]"      ? &sections.peer
                                                       : nullptr;
    if (!into) continue;
    // wg-quick takes these lists from every line that gives them.
    const std::string* earlier = into->find(key);
    if (earlier && (key == "address" || key == "allowedips" || key == "dns")) value = *earlier + ", " + value;
    into->set(std::move(key), std::move(value));
  }
  return sections;
}

std::optional<std::int64_t> wholeNumber(const QueryParameters& map, std::string_view key) {
  const std::string* v = map.find(key);
  return v ? links::parseWholeNumber(*v) : std::nullopt;
}

// A list of addresses in one spelling ("a, b"); with ipv4First the IPv4 ones
// first (the tunnel takes its IPv4 address from the head of the interface's
// list and an IPv6 one from anywhere in it).
std::optional<std::string> addressList(const std::optional<std::string>& text, bool ipv4First = true) {
  if (!text) return std::nullopt;
  std::vector<std::string_view> v4, others;
  for (auto piece : ascii::split(*text, ',')) {
    std::string_view item = links::trimWhitespace(piece);
    if (item.empty()) continue;
    (ipv4First && item.find(':') == std::string_view::npos ? v4 : others).push_back(item);
  }
  std::string out;
  for (const auto* list : {&v4, &others})
    for (auto item : *list) {
      if (!out.empty()) out += ", ";
      out += item;
    }
  return out;
}

}  // namespace

ProxyServer parseWireGuardConfig(std::string_view text) {
  WireGuardSections sections = readSections(text);
  const std::string* privateKey = sections.interface.find("privatekey");
  if (!privateKey || privateKey->empty()) throw URIParserError::missingRequiredField("privateKey");

  HostPort endpoint = splitHostPort(sections.peer.value("endpoint").value_or(""));
  if (endpoint.host.empty()) throw URIParserError::invalidHost();

  ProxyServer server = links::freshServer(ProxyProtocol::wireguard);
  server.host = endpoint.host;
  server.port = endpoint.port < 1 ? 51820 : endpoint.port;
  server.name = endpoint.host;
  server.remark = endpoint.host;
  server.uuid = *privateKey;
  server.wgClientIP = addressList(sections.interface.value("address"));
  server.wgDNS = sections.interface.value("dns");
  server.wgAllowedIPs = addressList(sections.peer.value("allowedips"), false);
  server.wgMTU = wholeNumber(sections.interface, "mtu");
  server.amneziawgSettings = amneziaWGSettingsJSON(sections.interface);
  server.wgHeaderObfuscation = sections.interface.contains("headerobfuscation")
                                   ? sections.interface.value("headerobfuscation")
                                   : sections.peer.value("headerobfuscation");
  server.wgCipher = sections.peer.contains("cipher") ? sections.peer.value("cipher") : sections.interface.value("cipher");
  server.password = sections.peer.value("publickey");
  server.publicKey = sections.peer.value("publickey");
  server.wgPresharedKey = sections.peer.value("presharedkey");
  server.wgKeepalive = wholeNumber(sections.peer, "persistentkeepalive");
  return server;
}

}  // namespace vindle::URIParser
