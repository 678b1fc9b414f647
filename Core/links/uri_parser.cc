#include "links/uri_parser.h"

#include <algorithm>

#include "links/link_text.h"
#include "links/reader_support.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle {

namespace links {

ProxyServer freshServer(ProxyProtocol protocol) {
  ProxyServer server;
  server.id = Uuid::random();
  server.type = protocol;
  return server;
}

}  // namespace links

namespace URIParser {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Removes the pieces "<str> " and "<str>" that some exporters leave in links.
std::string withoutPlaceholders(std::string_view text) {
  std::string out = links::replaceAll(text, "<str> ", "");
  return links::replaceAll(out, "<str>", "");
}

// Rejects ports no socket can use; the readers fill in their defaults first.
void checkPortRange(const ProxyServer& server) {
  if (server.port < 1 || server.port > 65535) throw URIParserError::invalidPort();
}

}  // namespace

std::optional<SchemeDetection> detectScheme(std::string_view text) { return detectLinkScheme(text); }

ProxyServer parse(std::string_view input) {
  std::string_view text = links::trimWhitespaceAndNewlines(input);
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  if (text.empty()) throw URIParserError::emptyInput();
  // Everything below works on text; bytes that are not UTF-8 are no link.
  if (!isValidUTF8(text)) throw URIParserError::invalidFormat("not UTF-8 text");

  if (looksLikeWireGuardConfig(text)) {
    ProxyServer server = parseWireGuardConfig(text);
    checkPortRange(server);
    return server;
  }

  size_t separator = text.find("://");
  if (separator == std::string_view::npos) throw URIParserError::invalidFormat("missing scheme separator");
  std::string link = std::string(text.substr(0, separator)) + "://" +
                     withoutPlaceholders(links::trimWhitespace(text.substr(separator + 3)));

  std::string scheme = ascii::toLower(link.substr(0, separator));
  std::optional<ProxyProtocol> protocol = serverLinkProtocol(scheme);
  if (!protocol) {
    auto detection = detectLinkScheme(link);
    if (!detection || detection->isSupported) throw URIParserError::unsupportedScheme(scheme);
    throw URIParserError::unsupportedProtocol(detection->displayName,
                                              detection->refusal.value_or(SchemeRefusal::unsupportedYet));
  }
  ProxyServer server;
  switch (*protocol) {
    case ProxyProtocol::shadowsocks: server = parseShadowsocks(link); break;
    case ProxyProtocol::shadowsocksR: server = parseShadowsocksR(link); break;
    case ProxyProtocol::vmess: server = parseVMess(link); break;
    case ProxyProtocol::brook: server = parseBrook(link); break;
    default: server = parseQueryStyleLink(link, *protocol);
  }

  server = links::applyLinkOptions(std::move(server), link);
  checkPortRange(server);
  return server;
}

bool looksLikeWireGuardConfig(std::string_view text) {
  // Only the first meaningful line counts; links are one line, so look no
  // further than needed.
  while (!text.empty()) {
    std::string_view line = links::firstLine(text);
    text.remove_prefix(std::min(text.size(), line.size()));
    size_t breakLength = 0;
    if (links::startsWithLineBreak(text, breakLength)) text.remove_prefix(breakLength);
    line = links::trimWhitespace(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    return ascii::equalsIgnoringCase(line, "[interface]");
  }
  return false;
}

}  // namespace URIParser

}  // namespace vindle
