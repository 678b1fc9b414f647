#include "clash/clash_config.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vindle {

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string_view ConfigDiagnostic::rawValue(Severity severity) {
  switch (severity) {
    case Severity::error: return "error";
    case Severity::warning: return "warning";
    case Severity::info: return "info";
  }
  return {};
}

std::optional<ConfigDiagnostic::Severity> ConfigDiagnostic::severityFromRawValue(std::string_view text) {
  if (text == "error") return Severity::error;
  if (text == "warning") return Severity::warning;
  if (text == "info") return Severity::info;
  return std::nullopt;
}

std::string_view ClashProxyGroup::rawValue(Kind kind) {
  switch (kind) {
    case Kind::select: return "select";
    case Kind::urlTest: return "url-test";
    case Kind::fallback: return "fallback";
    case Kind::loadBalance: return "load-balance";
    case Kind::relay: return "relay";
  }
  return {};
}

std::optional<ClashProxyGroup::Kind> ClashProxyGroup::kindFromRawValue(std::string_view text) {
  for (Kind kind : {Kind::select, Kind::urlTest, Kind::fallback, Kind::loadBalance, Kind::relay}) {
    if (rawValue(kind) == text) return kind;
  }
  return std::nullopt;
}

std::optional<ClashProxyGroup::Kind> ClashProxyGroup::kindFromClashName(std::string_view text) {
  std::string name = lower(text);
  if (name == "select") return Kind::select;
  if (name == "url-test" || name == "urltest") return Kind::urlTest;
  if (name == "fallback") return Kind::fallback;
  if (name == "load-balance" || name == "loadbalance") return Kind::loadBalance;
  if (name == "relay") return Kind::relay;
  return std::nullopt;
}

bool ClashBuiltInOutbound::isBuiltIn(std::string_view name) {
  static const std::array<std::string_view, 6> kNames = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE", "GLOBAL"};
  std::string key = upper(name);
  return std::find(kNames.begin(), kNames.end(), key) != kNames.end();
}

}  // namespace vindle
