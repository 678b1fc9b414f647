// ssr:// links (one base64 block of colon-separated fields) and brook:// links
// (server and password as parameters).

#include "links/base64_url.h"
#include "links/link_text.h"
#include "links/reader_support.h"
#include "links/uri_parser.h"
#include "support/text.h"

namespace vindle::URIParser {

ProxyServer parseShadowsocksR(std::string_view link) {
  auto decoded = decodeBase64URLText(links::payloadAfterScheme(link));
  if (!decoded) throw URIParserError::invalidBase64();

  std::string_view text = *decoded;
  std::string_view fieldText = text;
  std::string_view query;
  if (size_t at = text.find("/?"); at != std::string_view::npos) {
    fieldText = text.substr(0, at);
    query = text.substr(at + 2);
  } else if (size_t mark = text.find('?'); mark != std::string_view::npos) {
    fieldText = text.substr(0, mark);
    query = text.substr(mark + 1);
  }

  auto fields = ascii::split(fieldText, ':');
  if (fields.size() < 6) throw URIParserError::invalidFormat("invalid ShadowsocksR payload");
  if (fields[0].empty()) throw URIParserError::invalidHost();
  auto port = links::parseWholeNumber(fields[1]);
  if (!port) throw URIParserError::invalidPort();

  QueryParameters parameters = parseQuery(query);
  auto decodedParameter = [&](std::string_view key) -> std::optional<std::string> {
    const std::string* v = parameters.find(key);
    return v ? decodeBase64URLText(*v) : std::nullopt;
  };
  std::optional<std::string> remarks = decodedParameter("remarks");

  ProxyServer server = links::freshServer(ProxyProtocol::shadowsocksR);
  server.host = std::string(fields[0]);
  server.port = *port;
  server.ssrProtocol = std::string(fields[2]);
  server.method = std::string(fields[3]);
  server.obfuscation = std::string(fields[4]);
  server.password = decodeBase64URLText(fields[5]).value_or("");
  server.name = remarks ? *remarks : server.host;
  server.remark = remarks;
  server.obfuscationParam = decodedParameter("obfsparam");
  server.protocolParam = decodedParameter("protoparam");
  return server;
}

namespace {

// "wss" or "ws" for a WebSocket kind (with or without its "server" or
// "client" ending), else empty.
std::string_view brookTransport(std::string_view lowerKind) {
  for (std::string_view ending : {"server", "client"}) {
    if (lowerKind.size() > ending.size() && lowerKind.ends_with(ending)) {
      lowerKind.remove_suffix(ending.size());
      break;
    }
  }
  if (lowerKind == "wss") return "wss";
  if (lowerKind == "ws") return "ws";
  return {};
}

}  // namespace

ProxyServer parseBrook(std::string_view link) {
  std::string_view payload = links::payloadAfterScheme(link);
  std::optional<std::string> name;
  if (auto fragment = links::takeFragment(payload)) name = links::percentDecoded(*fragment);
  auto [kind, parameters] = splitQuery(payload);

  const std::string* serverText = parameters.find("server");
  if (!serverText || serverText->empty()) throw URIParserError::missingRequiredField("server");
  HostPort hostPort = splitHostPort(*serverText);
  if (hostPort.host.empty()) throw URIParserError::invalidHost();
  const std::string* password = parameters.find("password");
  if (!password || password->empty()) throw URIParserError::missingRequiredField("password");

  ProxyServer server = links::freshServer(ProxyProtocol::brook);
  server.host = hostPort.host;
  server.port = hostPort.port;
  server.password = *password;
  // The kind names the transport ("wsserver", "wssserver", "wsclient"):
  // compared whole, so "wsserver" is WebSocket and never "wss".
  std::string_view transport = brookTransport(ascii::toLower(kind));
  if (!transport.empty()) server.obfuscation = std::string(transport);
  server.obfuscationParam = parameters.value("path");
  server.name = name ? *name : server.host;
  server.remark = name;
  return server;
}

}  // namespace vindle::URIParser
