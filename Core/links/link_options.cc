// Options any share link may carry whatever its scheme: a ShadowTLS wrapper and
// TLS ClientHello fragmentation.

#include <algorithm>

#include "links/link_text.h"
#include "links/reader_support.h"
#include "links/uri_parser.h"
#include "support/text.h"

namespace vindle::URIParser {

namespace {

// The parameters of a link for these options: the query up to the first "#",
// or, when that is empty, the text after it.
std::optional<QueryParameters> optionParameters(std::string_view link) {
  size_t mark = link.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view query = link.substr(mark + 1);
  size_t hash = query.find('#');
  if (hash != std::string_view::npos) {
    std::string_view before = query.substr(0, hash);
    query = before.empty() ? query.substr(hash + 1) : before;
  }
  return parseQuery(query);
}

std::optional<std::string> decodedParameter(const QueryParameters& parameters, std::string_view key) {
  const std::string* raw = parameters.find(key);
  if (!raw) return std::nullopt;
  return links::percentDecoded(*raw);
}

ProxyServer shadowTLSOptions(ProxyServer server, const std::optional<QueryParameters>& parameters) {
  if (!parameters) return server;

  std::optional<std::string> password = decodedParameter(*parameters, "shadow-tls-password");
  std::optional<std::int64_t> version;
  if (const std::string* v = parameters->find("shadow-tls-version")) version = links::parseWholeNumber(*v);
  std::optional<std::string> serverName = parameters->contains("shadow-tls-sni")
                                              ? decodedParameter(*parameters, "shadow-tls-sni")
                                              : decodedParameter(*parameters, "shadow-tls-host");

  if (password) {
    if (password->empty()) return server;
  } else {
    // The plugin form: "shadow-tls;password=...;version=3;host=...".
    std::optional<std::string> plugin = decodedParameter(*parameters, "plugin");
    if (!plugin || !ascii::startsWithIgnoringCase(*plugin, "shadow-tls")) return server;
    for (auto piece : ascii::splitOmittingEmpty(*plugin, ';')) {
      auto parts = links::splitOnceOmittingEmpty(piece, '=');
      if (parts.size() != 2) continue;
      std::string key = ascii::toLower(links::trimWhitespace(parts[0]));
      std::string value(parts[1]);
      if (key == "password") {
        password = value;
      } else if (key == "version") {
        version = links::parseWholeNumber(value);
      } else if (key == "host" || key == "sni") {
        serverName = value;
      }
    }
    if (!password || password->empty()) return server;
  }

  server.shadowtlsPassword = *password;
  server.shadowtlsVersion = version.value_or(3);
  if (serverName) {
    server.shadowtlsSNI = *serverName;
  } else {
    server.shadowtlsSNI = server.sni ? *server.sni : server.host;
  }
  return server;
}

ProxyServer fragmentOptions(ProxyServer server, const std::optional<QueryParameters>& parameters) {
  if (!parameters) return server;
  std::optional<std::string> value = parameters->contains("fragment") ? decodedParameter(*parameters, "fragment")
                                                                       : decodedParameter(*parameters, "tls-fragment");
  if (!value || value->empty()) return server;

  std::string lower = ascii::toLower(*value);
  std::int64_t values[4] = {40, 60, 30, 50};
  if (lower == "0" || lower == "false") return server;
  if (lower != "1" && lower != "true") {
    std::vector<std::int64_t> numbers;
    for (auto piece : ascii::splitOmittingEmpty(*value, '-')) {
      if (auto n = links::parseWholeNumber(piece)) numbers.push_back(*n);
    }
    if (numbers.size() < 2) return server;
    if (numbers.size() <= 3) {
      values[0] = numbers[0];
      values[1] = numbers[1];
      values[2] = 30;
      values[3] = 50;
    } else if (numbers.size() == 4) {
      std::copy_n(numbers.begin(), 4, values);
    } else if (numbers[0] == 1) {
      std::copy_n(numbers.begin() + 1, 4, values);
    } else if (numbers[0] == 0) {
      return server;
    } else {
      std::copy_n(numbers.begin(), 4, values);
    }
  }
  server.fragmentEnabled = true;
  server.fragmentLengthMin = values[0];
  server.fragmentLengthMax = std::max(values[0], values[1]);
  server.fragmentIntervalMin = values[2];
  server.fragmentIntervalMax = values[3];
  return server;
}

}  // namespace

ProxyServer applyShadowTLSOptions(ProxyServer server, std::string_view link) {
  return shadowTLSOptions(std::move(server), optionParameters(link));
}

ProxyServer applyFragmentOptions(ProxyServer server, std::string_view link) {
  return fragmentOptions(std::move(server), optionParameters(link));
}

}  // namespace vindle::URIParser

namespace vindle::links {

ProxyServer applyLinkOptions(ProxyServer server, std::string_view link) {
  auto parameters = URIParser::optionParameters(link);
  return URIParser::fragmentOptions(URIParser::shadowTLSOptions(std::move(server), parameters), parameters);
}

}  // namespace vindle::links
