// ss:// links: plain user info, base64 user info (SIP002) and the legacy form
// whose whole authority is one base64 block; plugins and transport parameters.

#include "links/base64_url.h"
#include "links/link_text.h"
#include "links/reader_support.h"
#include "links/uri_parser.h"
#include "support/text.h"

namespace vindle::URIParser {

std::pair<Plugin, std::optional<std::map<std::string, std::string>>> parsePlugin(const std::optional<std::string>& text) {
  if (!text || text->empty()) return {Plugin::none, std::nullopt};
  auto pieces = ascii::split(*text, ';');
  std::string name = ascii::toLower(pieces[0]);
  if (name == "obfs-local" || name == "simpleobfs" || name == "obfs") name = "simple-obfs";
  if (name == "v2ray_plugin") name = "v2ray-plugin";

  static const std::pair<Plugin, std::string_view> kPlugins[] = {
      {Plugin::none, "None"},   {Plugin::kcptun, "kcptun"}, {Plugin::v2rayPlugin, "v2ray-plugin"},
      {Plugin::cloak, "cloak"}, {Plugin::gost, "gost"},     {Plugin::simpleObfs, "simple-obfs"},
  };
  Plugin plugin = Plugin::none;
  for (const auto& [p, raw] : kPlugins) {
    if (ascii::equalsIgnoringCase(raw, name)) {
      plugin = p;
      break;
    }
  }

  std::map<std::string, std::string> options;
  for (size_t i = 1; i < pieces.size(); ++i) {
    size_t eq = pieces[i].find('=');
    if (eq == std::string_view::npos) {
      options[std::string(pieces[i])] = "true";
    } else {
      options[std::string(pieces[i].substr(0, eq))] = std::string(pieces[i].substr(eq + 1));
    }
  }
  if (options.empty()) return {plugin, std::nullopt};
  return {plugin, std::move(options)};
}

ProxyServer parseShadowsocks(std::string_view link) {
  std::string_view payload = links::payloadAfterScheme(link);

  std::optional<std::string> name;
  if (auto fragment = links::takeFragment(payload)) name = links::percentDecoded(*fragment);
  auto [base, parameters] = splitQuery(payload);

  std::string userInfo;
  std::string hostPart;
  if (size_t at = base.rfind('@'); at != std::string::npos) {
    std::string raw = base.substr(0, at);
    hostPart = std::string(links::withoutPath(std::string_view(base).substr(at + 1)));
    // Percent-encoding comes off first: base64 user info often carries its
    // padding as "%3D".
    std::string unescaped = links::percentDecoded(raw).value_or(raw);
    if (unescaped.find(':') != std::string::npos) {
      userInfo = std::move(unescaped);
    } else if (auto decoded = decodeBase64URLText(unescaped)) {
      userInfo = std::move(*decoded);
    } else {
      userInfo = std::move(unescaped);
    }
  } else {
    auto decoded = decodeBase64URLText(base);
    if (!decoded) throw URIParserError::invalidBase64();
    size_t innerAt = decoded->rfind('@');
    if (innerAt == std::string::npos) {
      hostPart = std::move(*decoded);
    } else {
      userInfo = decoded->substr(0, innerAt);
      hostPart = decoded->substr(innerAt + 1);
    }
  }

  ProxyServer server = links::freshServer(ProxyProtocol::shadowsocks);
  if (size_t colon = userInfo.find(':'); colon != std::string::npos) {
    server.method = userInfo.substr(0, colon);
    server.password = userInfo.substr(colon + 1);
  } else {
    server.method = userInfo;
    server.password = userInfo;
  }

  HostPort hostPort = splitHostPort(hostPart);
  server.host = hostPort.host;
  server.port = hostPort.port;

  if (const std::string* pluginText = parameters.find("plugin")) {
    auto [plugin, options] = parsePlugin(*pluginText);
    server.plugin = plugin;
    if (plugin == Plugin::simpleObfs) {
      if (options) {
        if (options->count("obfs")) server.obfuscation = options->at("obfs");
        else if (options->count("mode")) server.obfuscation = options->at("mode");
        if (options->count("obfs-host")) server.obfuscationParam = options->at("obfs-host");
        else if (options->count("host")) server.obfuscationParam = options->at("host");
      }
    } else if (plugin != Plugin::none) {
      size_t semicolon = pluginText->find(';');
      std::string raw = semicolon == std::string::npos ? std::string() : pluginText->substr(semicolon + 1);
      if (!raw.empty()) server.pluginOptions = std::map<std::string, std::string>{{"raw", raw}};
    }
  }

  server.transport = parameters.value("type");
  server.tls = valueUnlessNone(parameters.value("security"));
  server.sni = parameters.value("sni");
  if (const std::string* path = parameters.find("path")) server.wsPath = links::percentDecoded(*path);
  server.wsHost = parameters.value("host");
  server.allowInsecure = links::flag(parameters, {"allowInsecure", "insecure"});
  server.publicKey = parameters.value("pbk");
  server.shortId = parameters.value("sid");

  server.name = name ? *name : server.host;
  server.remark = name;
  return server;
}

}  // namespace vindle::URIParser
