#include "proxy_codec/login_throttle.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace vc::localproxy {

namespace {
constexpr std::chrono::minutes kWindow{1};
}  // namespace

std::string login_source_key(const struct sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    return std::string(reinterpret_cast<const char*>(&in.sin_addr), 4);
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) return std::string(reinterpret_cast<const char*>(&in6.sin6_addr) + 12, 4);
    return std::string(reinterpret_cast<const char*>(&in6.sin6_addr), 16);
  }
  return {};
}

bool LoginThrottle::allows(std::string_view source, Clock::time_point now) const {
  auto it = entries_.find(source);
  if (it == entries_.end()) return true;
  const Entry& e = it->second;
  if (now < e.blocked_until) return false;
  return now - e.window_start >= kWindow || e.window_failures < limits_.failures_per_minute;
}

void LoginThrottle::record(std::string_view source, bool succeeded, Clock::time_point now) {
  auto it = entries_.find(source);
  if (succeeded) {
    // The window's count stays: a right answer does not buy more guesses.
    if (it != entries_.end()) {
      it->second.consecutive = 0;
      it->second.blocked_until = now;
      it->second.last_seen = now;
    }
    return;
  }
  if (it == entries_.end()) {
    if (entries_.size() >= limits_.max_sources) forget_stalest();
    it = entries_.emplace(std::string(source), Entry{.window_start = now}).first;
  }
  Entry& e = it->second;
  if (now - e.window_start >= kWindow) {
    e.window_start = now;
    e.window_failures = 0;
  }
  ++e.window_failures;
  ++e.consecutive;
  auto delay = limits_.first_delay;
  for (size_t i = 1; i < e.consecutive && delay < limits_.max_delay; ++i) delay *= 2;
  e.blocked_until = now + std::min(delay, limits_.max_delay);
  e.last_seen = now;
}

void LoginThrottle::forget_stalest() {
  auto stalest = std::min_element(entries_.begin(), entries_.end(),
                                  [](const auto& a, const auto& b) { return a.second.last_seen < b.second.last_seen; });
  if (stalest != entries_.end()) entries_.erase(stalest);
}

}  // namespace vc::localproxy
