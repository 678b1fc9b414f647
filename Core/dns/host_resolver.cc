#include "dns/host_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

namespace vindle::dns {

bool HostResolver::isIPv4Literal(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  std::string s(text);
  in_addr a{};
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool HostResolver::isIPv6Literal(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  std::string s(text);
  in6_addr a{};
  return ::inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

bool HostResolver::isIPLiteral(std::string_view text) { return isIPv4Literal(text) || isIPv6Literal(text); }

std::optional<std::string> HostResolver::resolveToIPLiteralSync(const std::string& host) {
  if (host.empty()) return std::nullopt;
  if (isIPLiteral(host)) return host;
  return resolveBlocking(host);
}

std::future<std::optional<std::string>> HostResolver::resolveToIPLiteral(const std::string& host) {
  if (host.empty() || isIPLiteral(host)) {
    std::promise<std::optional<std::string>> ready;
    ready.set_value(host.empty() ? std::nullopt : std::optional<std::string>(host));
    return ready.get_future();
  }
  return std::async(std::launch::async, [host] { return resolveBlocking(host); });
}

std::optional<std::string> HostResolver::resolveBlocking(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) {
    if (list) ::freeaddrinfo(list);
    return std::nullopt;
  }
  const addrinfo* chosen = list;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      chosen = a;
      break;
    }
  }
  std::optional<std::string> out;
  if (chosen->ai_addr != nullptr) {
    std::array<char, 1025> buffer{};
    if (::getnameinfo(chosen->ai_addr, chosen->ai_addrlen, buffer.data(), buffer.size(), nullptr, 0,
                      NI_NUMERICHOST) == 0) {
      std::string text(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
      std::size_t start = 0;
      while (start < text.size() && text[start] == '%') ++start;
      std::size_t end = text.find('%', start);
      std::string first = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      out = first.empty() ? text : first;
    }
  }
  ::freeaddrinfo(list);
  return out;
}

}  // namespace vindle::dns
