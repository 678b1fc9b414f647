#include "subscriptions/subscription_manager.h"

#include <algorithm>

#include "clash/clash_parser.h"
#include "links/base64_url.h"
#include "links/uri_parser.h"
#include "profiles/config_format_bridge.h"
#include "profiles/foreign_profiles.h"
#include "support/json.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::subscriptions {

namespace {

using profiles::SourceFormat;

PayloadResult failure(SubscriptionError::Kind kind, std::string detail = {}) {
  return {std::nullopt, SubscriptionError{kind, std::move(detail), std::nullopt}};
}

PayloadResult parseFailure(const ClashParseError& error) {
  return {std::nullopt, SubscriptionError{SubscriptionError::Kind::parseFailed, {}, std::nullopt, error}};
}

PayloadResult made(std::variant<ClashConfig, std::vector<ProxyServer>, profiles::ShareLinkList> content,
                   std::optional<SubscriptionUserInfo> userInfo, std::string_view document, SourceFormat format,
                   const ProgressHandler& progress) {
  if (progress) progress({ImportStage::Kind::done});
  return {SubscriptionPayload{std::move(content), std::move(userInfo), std::string(document), format}, std::nullopt};
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& userAgentPresets() {
  static const std::vector<std::pair<std::string, std::string>> presets = {
      {"Clash Meta", "clash.meta/1.19.0"},       {"Stash", "Stash/2.7.0 Clash/1.11.0"},
      {"Clash for Windows", "ClashforWindows/0.20.39"}, {"Vazededazevo", "Vazededazevo/2.2.31"},
      {"Surge", "Surge iOS/2589"},               {"Vindle Proxy", "VindleProxy/2.0"},
  };
  return presets;
}

std::vector<ProxyServer> SubscriptionPayload::servers() const {
  if (auto list = std::get_if<std::vector<ProxyServer>>(&content)) return *list;
  if (auto links = std::get_if<profiles::ShareLinkList>(&content)) return links->servers();
  return profiles::ConfigFormatBridge::convert(std::get<ClashConfig>(content)).servers;
}

std::vector<ProxyServer> SubscriptionPayload::takeServers() {
  if (auto list = std::get_if<std::vector<ProxyServer>>(&content)) return std::move(*list);
  return servers();
}

profiles::ImportError SubscriptionError::importError() const {
  using K = profiles::ImportError::Kind;
  switch (kind) {
    case Kind::parseFailed:
      if (clash) return profiles::ImportError::of(*clash);
      return profiles::ImportError::described(detail);
    case Kind::transport:
    case Kind::linkError: return profiles::ImportError::described(detail);
    case Kind::invalidResponse: return {K::invalidResponse, {}};
    case Kind::noServersFound: return {K::noServersFound, detail};
    case Kind::unrecognizedFormat: return {K::unrecognizedFormat, {}};
  }
  return profiles::ImportError::described(detail);
}

std::vector<ProxyServer> SubscriptionManager::parseShareLinkLines(std::string_view text,
                                                                  std::vector<ConfigDiagnostic>* findings,
                                                                  std::size_t maxServers) {
  std::vector<ProxyServer> servers;
  auto pieces = unicode::splitLines(text);
  servers.reserve(std::min(pieces.size(), maxServers));
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string_view line = ascii::trim(pieces[i]);
    if (line.empty()) continue;
    if (servers.size() == maxServers) {
      if (findings)
        findings->push_back({.severity = ConfigDiagnostic::Severity::warning,
                             .kind = ConfigDiagnostic::Kind::listTooLong,
                             .value = std::to_string(maxServers),
                             .path = "lines[" + std::to_string(i) + "]"});
      break;
    }
    try {
      servers.push_back(URIParser::parse(line));
    } catch (const std::exception& e) {
      // A line this build cannot read: the others still count.
      if (findings)
        findings->push_back(refusedLineFinding(e, "lines[" + std::to_string(i) + "]"));
    }
  }
  return servers;
}

std::optional<std::vector<ProxyServer>> SubscriptionManager::decodeServerJSON(std::string_view body) {
  auto json = parseJSON(body);
  if (!json) return std::nullopt;
  try {
    std::vector<ProxyServer> servers;
    if (json->is_array()) {
      for (std::size_t i = 0; i < json->size(); ++i)
        servers.push_back(ProxyServer::decode((*json)[i], "[" + std::to_string(i) + "]", DateStrategy::iso8601));
      return servers;
    }
    if (json->is_object()) {
      servers.push_back(ProxyServer::decode(*json, "", DateStrategy::iso8601));
      return servers;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

PayloadResult SubscriptionManager::parsePayload(std::string_view body, std::optional<SubscriptionUserInfo> userInfo,
                                                const ProgressHandler& progress) {
  if (!isValidUTF8(body)) return failure(SubscriptionError::Kind::invalidResponse);
  std::string_view text = ascii::trim(body);
  if (text.empty()) return failure(SubscriptionError::Kind::invalidResponse);
  auto sniffed = profiles::ConfigSourceSniffer::sniffDecoding(text);
  SourceFormat format = sniffed.format;
  if (progress) {
    progress({ImportStage::Kind::detecting, format});
    progress({ImportStage::Kind::parsing});
  }
  auto servers = [&](std::vector<ProxyServer> list) {
    return made(std::move(list), userInfo, text, format, progress);
  };
  switch (format) {
    case SourceFormat::clash: {
      ClashParseResult parsed = ClashConfigParser::parse(text);
      if (parsed.error) return parseFailure(*parsed.error);
      if (parsed.config->isEmpty()) return failure(SubscriptionError::Kind::noServersFound);
      return made(std::move(*parsed.config), userInfo, text, format, progress);
    }
    case SourceFormat::singbox:
    case SourceFormat::surgeINI: {
      auto read = format == SourceFormat::singbox ? profiles::SingBoxConfigParser::parse(body)
                                                  : profiles::SurgeConfigParser::parse(text);
      if (read.config) {
        auto converted = profiles::ConfigFormatBridge::convert(*read.config);
        if (!converted.servers.empty()) {
          auto result = servers(std::move(converted.servers));
          if (result.payload) result.payload->diagnostics = std::move(converted.diagnostics);
          return result;
        }
      }
      break;  // the fallback below
    }
    case SourceFormat::wireguardConf:
      try {
        return servers({URIParser::parse(text)});
      } catch (const std::exception& e) {
        return failure(SubscriptionError::Kind::linkError, refusedLineFinding(e, {}).stored());
      }
    case SourceFormat::uriList:
    case SourceFormat::base64URIList: {
      // The sniff decoded a base64 list already.
      std::string_view list = text;
      if (format == SourceFormat::base64URIList) {
        if (!sniffed.decodedLinks) return failure(SubscriptionError::Kind::unrecognizedFormat);
        list = *sniffed.decodedLinks;
      }
      std::vector<ConfigDiagnostic> findings;
      auto links = profiles::ShareLinkList::read(std::string(list), &findings);
      if (links.count() == 0)
        return failure(SubscriptionError::Kind::noServersFound, findings.empty() ? "" : findings.front().stored());
      auto result = made(std::move(links), userInfo, text, format, progress);
      if (result.payload) result.payload->diagnostics = std::move(findings);
      return result;
    }
    case SourceFormat::unknown: break;
  }
  if (auto decoded = decodeServerJSON(body); decoded && !decoded->empty()) return servers(std::move(*decoded));
  std::string decodedText;
  std::string_view links = text;
  if (auto bytes = decodeBase64URLData(text); bytes && isValidUTF8(*bytes)) {
    decodedText = std::move(*bytes);
    links = decodedText;
  }
  auto parsed = profiles::ShareLinkList::read(std::string(links));
  if (parsed.count() == 0 && profiles::ConfigSourceSniffer::opensWithProfileKey(text)) {
    // A profile the YAML reader refused: its reader says why.
    ClashParseResult profile = ClashConfigParser::parse(text);
    if (profile.error) return parseFailure(*profile.error);
  }
  if (parsed.count() == 0) return failure(SubscriptionError::Kind::unrecognizedFormat);
  return made(std::move(parsed), userInfo, text, format, progress);
}

PayloadResult SubscriptionManager::fetchPayload(const std::string& url, std::string_view userAgent,
                                                const ProgressHandler& progress, bool revalidate) const {
  if (progress) progress({ImportStage::Kind::downloading});
  net::FetchRequest request;
  request.url = url;
  // No User-Agent of its own when none is given.
  if (!userAgent.empty()) request.headers.push_back({"User-Agent", std::string(userAgent)});
  request.headers.push_back({"Accept-Encoding", "gzip, deflate"});
  request.timeout = timeout_;
  request.maxBodyBytes = kMaxDocumentBytes;
  request.revalidate = revalidate;
  net::FetchResult fetched = session_.data(request);
  if (fetched.error) {
    SubscriptionError error{SubscriptionError::Kind::transport, fetched.error->stored(), fetched.error->code};
    return {std::nullopt, std::move(error)};
  }
  const net::FetchResponse& response = *fetched.response;
  const std::string* body = &response.body;
  if (response.status == 304) {
    if (!response.cachedBody || response.cachedBody->empty()) return failure(SubscriptionError::Kind::invalidResponse);
    body = &*response.cachedBody;
  } else if (response.status < 200 || response.status > 299) {
    return failure(SubscriptionError::Kind::invalidResponse);
  }
  std::optional<SubscriptionUserInfo> userInfo;
  if (auto header = response.header("subscription-userinfo")) userInfo = SubscriptionUserInfo::parse(*header);
  PayloadResult result = parsePayload(*body, std::move(userInfo), progress);
  if (result.error && result.error->kind == SubscriptionError::Kind::unrecognizedFormat) result.unreadBody = *body;
  return result;
}

std::variant<std::vector<ProxyServer>, SubscriptionError> SubscriptionManager::fetch(const std::string& url) const {
  PayloadResult result = fetchPayload(url, kDefaultUserAgent);
  if (result.error) return *result.error;
  auto servers = result.payload->servers();
  if (servers.empty()) return SubscriptionError{SubscriptionError::Kind::noServersFound, {}, std::nullopt};
  return servers;
}

}  // namespace vindle::subscriptions
