// vmess:// links: the base64 JSON form, and the query form that is rewritten
// into an ordinary query-style link.

#include "links/base64_url.h"
#include "links/link_text.h"
#include "links/reader_support.h"
#include "links/uri_parser.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::URIParser {

namespace {

ProxyServer parseVMessJSON(const Json& object) {
  auto host = jsonString(object, {"add", "host"});
  if (!host) throw URIParserError::invalidHost();
  auto port = links::parseWholeNumber(jsonString(object, {"port"}).value_or("0"));
  if (!port) throw URIParserError::invalidPort();
  auto id = jsonString(object, {"id"});
  if (!id) throw URIParserError::missingRequiredField("id");

  ProxyServer server = links::freshServer(ProxyProtocol::vmess);
  server.host = *host;
  server.port = *port;
  server.uuid = *id;
  auto remark = jsonString(object, {"ps"});
  server.name = remark ? *remark : *host;
  server.remark = remark;
  if (auto alpn = jsonString(object, {"alpn"})) server.alpn = stringsFromPieces(ascii::splitOmittingEmpty(*alpn, ','));

  auto net = jsonString(object, {"net"});
  bool grpc = net && (*net == "grpc" || *net == "gun");
  bool kcp = net && (*net == "kcp" || *net == "mkcp");
  if (net) server.transport = grpc ? std::string("grpc") : *net == "http" ? std::string("h2") : *net;
  if (grpc) {
    server.grpcServiceName = jsonString(object, {"path"});
  } else if (kcp) {
    // mKCP's "path" is its seed.
    server.mkcpSeed = jsonString(object, {"path"});
  } else {
    server.wsPath = jsonString(object, {"path"});
  }
  // The camouflage "type": tcp's http header (with "host" and "path"),
  // mKCP's header; "none" is none.
  if (auto type = valueUnlessNone(jsonString(object, {"type"})); type && (kcp || net.value_or("tcp") == "tcp")) {
    if (!net) server.transport = "tcp";
    server.headerType = ascii::toLower(*type);
  }
  server.method = jsonString(object, {"scy"});
  server.tls = valueUnlessNone(jsonString(object, {"tls"}));
  server.sni = jsonString(object, {"sni"});
  server.wsHost = jsonString(object, {"host"});
  server.alterId = links::parseWholeNumber(jsonString(object, {"aid"}).value_or("0"));
  server.allowInsecure = jsonString(object, {"allowInsecure"}) == "1";
  server.fingerprint = jsonString(object, {"fp"});
  server.publicKey = jsonString(object, {"pbk"});
  server.shortId = jsonString(object, {"sid"});
  return server;
}

// "vmess://" + base (or its base64-decoded "id@host:port") + the parameters
// written back as a query + the fragment as it was.
std::string rebuiltQueryLink(std::string_view payload) {
  std::optional<std::string_view> fragment = links::takeFragment(payload);
  auto [base, parameters] = splitQuery(payload);
  std::string link = "vmess://";
  auto decoded = decodeBase64URLText(base);
  link += decoded && decoded->find('@') != std::string::npos ? *decoded : base;
  if (!parameters.empty()) {
    link += "?";
    bool first = true;
    for (const auto& [key, value] : parameters) {
      if (!first) link += "&";
      first = false;
      link += key;
      link += "=";
      link += percentEncode(value, "/:@!$'()*,");
    }
  }
  if (fragment) {
    link += "#";
    link += *fragment;
  }
  return link;
}

}  // namespace

ProxyServer parseVMess(std::string_view link) {
  std::string_view payload = links::payloadAfterScheme(link);
  if (auto decoded = decodeBase64URLText(payload)) {
    std::string_view trimmed = links::trimWhitespaceAndNewlines(*decoded);
    if (!trimmed.empty() && trimmed.front() == '{') {
      if (auto json = parseJSON(*decoded); json && json->is_object()) return parseVMessJSON(*json);
    }
  }
  return parseQueryStyleLink(rebuiltQueryLink(payload), ProxyProtocol::vmess);
}

}  // namespace vindle::URIParser
