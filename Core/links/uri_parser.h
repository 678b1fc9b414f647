#pragma once

// The share-link parser: one pasted, scanned or subscribed line (or one
// WireGuard configuration text) becomes one server record, or a
// URIParserError that says in the screens' words why it cannot.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "links/link_query.h"
#include "links/scheme_detection.h"
#include "links/uri_parser_error.h"
#include "model/proxy_server.h"

namespace vindle::URIParser {

// Reads one link. The record has a new random id; every field the link does
// not give is empty. Throws URIParserError. Stateless; safe on any thread.
ProxyServer parse(std::string_view text);

// Describes the scheme of a text (for telling subscription links from server
// links); nothing for text without a scheme.
std::optional<SchemeDetection> detectScheme(std::string_view text);

// The readers `parse` dispatches to. Each takes the normalised link text,
// scheme included, and throws URIParserError.
ProxyServer parseShadowsocks(std::string_view link);
ProxyServer parseShadowsocksR(std::string_view link);
ProxyServer parseVMess(std::string_view link);
ProxyServer parseBrook(std::string_view link);
ProxyServer parseQueryStyleLink(std::string_view link, ProxyProtocol protocol);

// WireGuard configuration text ([Interface] and [Peer] sections).
bool looksLikeWireGuardConfig(std::string_view text);
ProxyServer parseWireGuardConfig(std::string_view text);

// The Shadowsocks "plugin" parameter: the plugin and its options.
std::pair<Plugin, std::optional<std::map<std::string, std::string>>> parsePlugin(const std::optional<std::string>& text);

// Options any link may carry, applied after its reader succeeded.
ProxyServer applyShadowTLSOptions(ProxyServer server, std::string_view link);
ProxyServer applyFragmentOptions(ProxyServer server, std::string_view link);

// The port used when a query-style link gives none (0: no default).
std::int64_t defaultPort(ProxyProtocol protocol);

}  // namespace vindle::URIParser
