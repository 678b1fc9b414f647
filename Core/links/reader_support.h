#pragma once

// Internal to the share-link readers.

#include <optional>
#include <string_view>

#include "model/proxy_server.h"

namespace vindle::links {

// An empty record of `protocol` with a new random id.
ProxyServer freshServer(ProxyProtocol protocol);

// The ShadowTLS and then the fragment options of a link, its query read once.
ProxyServer applyLinkOptions(ProxyServer server, std::string_view link);

// The text after the first "://", or the whole text without one.
inline std::string_view payloadAfterScheme(std::string_view link) {
  size_t at = link.find("://");
  return at == std::string_view::npos ? link : link.substr(at + 3);
}

// Cuts the fragment (a link's name, still percent-encoded) off `payload`: the
// text after the first "#", or nullopt when there is none.
inline std::optional<std::string_view> takeFragment(std::string_view& payload) {
  size_t hash = payload.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  std::string_view fragment = payload.substr(hash + 1);
  payload = payload.substr(0, hash);
  return fragment;
}

// The host-and-port text of an authority: anything from the first "/" on (a
// path such as the "/" of "host:443/?sni=x") is not part of it.
inline std::string_view withoutPath(std::string_view hostPort) {
  size_t slash = hostPort.find('/');
  return slash == std::string_view::npos ? hostPort : hostPort.substr(0, slash);
}

}  // namespace vindle::links
