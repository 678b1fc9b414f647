#pragma once

// The engine configuration document: the JSON text the native engine reads at
// start, at hot reload and for its one-server probe.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "enginehost/engine_config.h"
#include "support/json.h"

namespace vindle::enginehost {

// The whole document as a JSON value.
Json engineDocument(const EngineConfig& config);

// The document as compact text. Throws JSONEncodingError when a value cannot be
// written as JSON (a script timeout that is not a finite number).
std::string toJSON(const EngineConfig& config);

// The same, reporting a failure instead of throwing: nullopt with the reason
// in `error`.
std::optional<std::string> toJSONText(const EngineConfig& config, std::string* error = nullptr);

// How many engine loops run `document` when `wanted` are asked for: one when
// an outbound (a chain's hops included) keeps a single session per peer and
// account (WireGuard, OpenConnect), which a second engine would open again
// with the same keys; otherwise `wanted`. A text that is not a document
// keeps `wanted` (the engine refuses it with its own reason).
std::size_t engineLoopsFor(const std::string& document, std::size_t wanted);

// Section writers.
Json hostsArray(const EngineConfig& config);
std::optional<Json> engineObject(const TunnelOptions& options);
std::optional<Json> engineObject(const LocalProxyOptions& options);
Json engineObject(const BodyRewrite& rewrite);
Json engineObject(const ScriptConfig& script);
Json engineObject(const CronScriptConfig& script);
Json engineObject(const ServerConfig& server);
Json engineObject(const PolicyGroup& group);

std::string engineTypeName(const ServerConfig& server);
std::optional<std::string> engineALPN(const ServerConfig& server);
std::optional<Json> parsePluginOptionText(std::string_view text);
std::optional<Json> parseAmneziaWGSettings(std::string_view text);
// A decimal integer (optional sign, 64-bit range) as a number, else the trimmed text.
Json engineNumericOrText(std::string_view text);

}  // namespace vindle::enginehost
