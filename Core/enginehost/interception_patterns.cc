// Which hosts the engine intercepts: the person's host patterns (with
// exclusions, wildcards and ports), read by the engine's interception query
// without the bridge lock.

#include <algorithm>
#include <charconv>

#include "enginehost/native_core_bridge.h"
#include "support/text.h"

namespace vindle::enginehost {

std::set<std::string> NativeCoreBridge::mitmHostnames() const {
  std::lock_guard guard(mitmLock_);
  return *mitmHostnames_;
}

void NativeCoreBridge::setMitMHostnames(std::set<std::string> patterns) {
  auto next = std::make_shared<const std::set<std::string>>(std::move(patterns));
  std::lock_guard guard(mitmLock_);
  mitmHostnames_ = std::move(next);
}

int NativeCoreBridge::handleInterceptQuery(const char* host, std::uint16_t port) {
  if (port == 0 || host == nullptr) return 0;
  std::shared_ptr<const std::set<std::string>> patterns;
  {
    std::lock_guard guard(mitmLock_);  // never the bridge lock: a stop holds it while joining this thread
    patterns = mitmHostnames_;
  }
  return shouldIntercept(ascii::toLower(host), port, *patterns) ? 1 : 0;
}

std::optional<NativeCoreBridge::MitMPattern> NativeCoreBridge::MitMPattern::parse(std::string_view input) {
  std::string_view text = ascii::trim(input);
  if (text.empty()) return std::nullopt;
  MitMPattern pattern;
  if (text.front() == '-') {
    pattern.isExclusion = true;
    text.remove_prefix(1);
  }
  std::string rest = ascii::toLower(text);
  if (auto scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
  if (auto slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
  if (auto at = rest.find('@'); at != std::string::npos) rest = rest.substr(at + 1);

  std::string host = rest;
  std::size_t separator = std::string::npos;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':') separator = close + 1;
  } else {
    separator = rest.rfind(':');
  }
  if (separator != std::string::npos) {
    std::string_view portText = std::string_view(rest).substr(separator + 1);
    unsigned value = 0;
    bool digits = !portText.empty() && std::all_of(portText.begin(), portText.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    if (digits) {
      auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
      if (ec == std::errc() && end == portText.data() + portText.size() && value <= 65535) {
        pattern.port = static_cast<std::uint16_t>(value);
        host = rest.substr(0, separator);
      }
    }
  }
  if (host.starts_with("*.")) host.erase(0, 2);
  if (host.starts_with(".")) host.erase(0, 1);
  if (host.empty()) return std::nullopt;
  pattern.host = std::move(host);
  return pattern;
}

bool NativeCoreBridge::wildcardMatch(std::string_view text, std::string_view pattern) {
  std::size_t t = 0, p = 0;
  std::size_t star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool NativeCoreBridge::shouldIntercept(std::string_view host, std::uint16_t port,
                                       const std::set<std::string>& patterns) {
  auto hostMatches = [&](const std::string& p) {
    if (p.find('*') != std::string::npos) return wildcardMatch(host, p);
    if (host == p) return true;
    return host.size() > p.size() && host.substr(host.size() - p.size()) == p && host[host.size() - p.size() - 1] == '.';
  };
  bool sawInclusion = false;
  bool matched = false;
  for (const std::string& text : patterns) {
    auto pattern = MitMPattern::parse(text);
    if (!pattern) continue;
    if (pattern->isExclusion) {
      if (hostMatches(pattern->host)) return false;
      continue;
    }
    sawInclusion = true;
    if (pattern->port == port && hostMatches(pattern->host)) matched = true;
  }
  return sawInclusion ? matched : port == 443;
}

std::string NativeCoreBridge::normalizeMitMHost(std::string_view input) {
  std::string text = ascii::toLower(ascii::trim(input));
  if (auto scheme = text.find("://"); scheme != std::string::npos) text = text.substr(scheme + 3);
  if (auto slash = text.find('/'); slash != std::string::npos) text.resize(slash);
  if (auto at = text.find('@'); at != std::string::npos) text = text.substr(at + 1);
  if (auto colon = text.find(':'); colon != std::string::npos) text.resize(colon);
  if (text.starts_with("*.")) text.erase(0, 2);
  if (text.starts_with(".")) text.erase(0, 1);
  return text;
}

}  // namespace vindle::enginehost
