// Every reader of untrusted link text: the share-link parser (all schemes and
// WireGuard configuration text), scheme detection, URL redaction, import deep
// links and the query helpers.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "links/deep_link_import.h"
#include "links/uri_parser.h"
#include "links/url_redaction.h"
#include "support/json.h"

namespace {

using vc::fuzz::check;

void parseAndCheck(std::string_view text) {
  try {
    vindle::ProxyServer server = vindle::URIParser::parse(text);
    // What the parser accepts is a usable address, and the record survives
    // its stored JSON form unchanged.
    check(!server.host.empty());
    check(server.port >= 1 && server.port <= 65535);
    auto stored = vindle::parseJSON(vindle::writeJSON(server.toJSON()));
    check(stored.has_value());
    check(vindle::ProxyServer::fromJSON(*stored) == server);
  } catch (const vindle::URIParserError& error) {
    // Every refusal is a kind of its own, with a line for the findings.
    check(*error.what() != '\0');
    check(*vindle::URIParserError::kindName(error.kind()) != '\0');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  parseAndCheck(text);
  // The same bytes behind each scheme, so every reader sees every input.
  static const char* kSchemes[] = {"ss://", "ssr://", "vmess://", "brook://", "vless://", "trojan://", "hy2://",
                                   "hysteria://", "tuic://", "juicity://", "anytls://", "wg://", "socks5://",
                                   "https://", "snell://", "ssh://", "mieru://", "openconnect://"};
  std::string prefixed;
  prefixed.reserve(size + 16);
  prefixed = kSchemes[size % (sizeof kSchemes / sizeof *kSchemes)];
  prefixed.append(text);
  parseAndCheck(prefixed);

  (void)vindle::URIParser::detectScheme(text);
  std::string redacted = vindle::redactedForLog(text);
  for (unsigned char c : redacted) check(c >= 0x20 && c != 0x7F);
  auto request = vindle::DeepLinkImportRequest::fromLink(text);
  if (auto* r = std::get_if<vindle::DeepLinkImportRequest>(&request)) {
    if (r->displayName) check(!r->displayName->empty());
  }
  (void)vindle::URIParser::parseQuery(text);
  return 0;
}
