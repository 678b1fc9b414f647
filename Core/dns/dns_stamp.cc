#include "dns/dns_stamp.h"

#include <charconv>

#include "dns/dns_text.h"
#include "dns/host_resolver.h"
#include "support/base64.h"
#include "support/text.h"

namespace vindle::dns {

namespace {

std::optional<unsigned> portNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return value;
}

struct Reader {
  const std::string& p;
  std::size_t pos = 0;
};

// Address, hashes and host name of a DoH, DoT or DoQ payload.
void readEncryptedFields(Reader& r, std::string& address, std::string& hostName) {
  const std::string& p = r.p;
  if (p.size() == 9) {
    r.pos = 9;
  } else {
    std::size_t a = static_cast<unsigned char>(p[9]);
    if (10 + a > p.size()) {
      r.pos = 10;
    } else {
      address = unicode::repairedUTF8(std::string_view(p).substr(10, a));
      r.pos = 10 + a;
    }
  }
  while (r.pos < p.size()) {
    unsigned char h = static_cast<unsigned char>(p[r.pos]);
    r.pos += 1 + (h & 0x7F);
    if ((h & 0x80) == 0) break;
  }
  if (r.pos < p.size()) {
    std::size_t n = static_cast<unsigned char>(p[r.pos]);
    if (r.pos + 1 + n <= p.size()) {
      hostName = unicode::repairedUTF8(std::string_view(p).substr(r.pos + 1, n));
      r.pos += 1 + n;
    } else {
      r.pos += 1;
    }
  }
}

}  // namespace

std::string_view DNSStamp::transportName(Transport t) {
  switch (t) {
    case Transport::doh: return "DoH";
    case Transport::dot: return "DoT";
    case Transport::doq: return "DoQ";
    case Transport::plain: break;
  }
  return "Plain";
}

std::pair<std::string, std::optional<std::string>> DNSStamp::splitHostPort(std::string_view t) {
  if (!t.empty() && t.front() == '[') {
    auto close = t.find(']', 1);
    if (close != std::string_view::npos) {
      std::string host(t.substr(1, close - 1));
      auto rest = t.substr(close + 1);
      if (!rest.empty() && rest.front() == ':') return {host, std::string(rest.substr(1))};
      return {host, std::nullopt};
    }
  }
  auto first = t.find(':');
  if (first != std::string_view::npos && t.find(':', first + 1) == std::string_view::npos)
    return {std::string(t.substr(0, first)), std::string(t.substr(first + 1))};
  return {std::string(t), std::nullopt};
}

std::string DNSStamp::hostWithoutPort(std::string_view t) {
  if (!t.empty() && t.front() == '[') {
    auto close = t.find(']', 1);
    if (close != std::string_view::npos) return std::string(t.substr(1, close - 1));
  }
  auto first = t.find(':');
  if (first != std::string_view::npos && t.find(':', first + 1) == std::string_view::npos) {
    if (portNumber(t.substr(first + 1))) return std::string(t.substr(0, first));
  }
  return std::string(t);
}

std::optional<std::pair<std::string, std::string>> DNSStamp::pinnedEndpoint(std::string_view address,
                                                                            std::string_view hostName) {
  auto [addressHost, addressPort] = splitHostPort(address);
  auto [nameHost, namePort] = splitHostPort(hostName);
  if (nameHost.empty()) return std::nullopt;
  if (ascii::toLower(addressHost) == ascii::toLower(nameHost)) return std::nullopt;
  std::string endpoint;
  if (HostResolver::isIPv4Literal(addressHost)) endpoint = addressHost;
  else if (HostResolver::isIPv6Literal(addressHost)) endpoint = "[" + addressHost + "]";
  else return std::nullopt;
  std::string portText = addressPort ? *addressPort : namePort.value_or("");
  if (auto port = portNumber(portText); port && *port != 443) endpoint += ":" + std::to_string(*port);
  return std::make_pair(endpoint, nameHost);
}

std::optional<DNSStamp::Decoded> DNSStamp::decode(std::string_view input) {
  std::string t = text::trimmed(input);
  if (!ascii::startsWithIgnoringCase(t, "sdns://")) return std::nullopt;
  std::string b64 = t.substr(7);
  for (auto& c : b64) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (b64.size() % 4 != 0) b64 += '=';
  auto payload = base64Decode(b64);
  if (!payload || payload->empty()) return std::nullopt;
  const std::string& p = *payload;
  unsigned char protocol = static_cast<unsigned char>(p[0]);
  if (protocol == 0x00) {
    if (p.size() < 10) return std::nullopt;
    std::size_t a = static_cast<unsigned char>(p[9]);
    if (10 + a > p.size() || a == 0) return std::nullopt;
    std::string host = hostWithoutPort(unicode::repairedUTF8(std::string_view(p).substr(10, a)));
    if (host.empty()) return std::nullopt;  // "[]:53" names no server
    return Decoded{Transport::plain, host};
  }
  if (protocol != 0x02 && protocol != 0x03 && protocol != 0x04) return std::nullopt;
  if (p.size() < 9) return std::nullopt;
  Reader r{p};
  std::string address, hostName;
  readEncryptedFields(r, address, hostName);
  std::string host = hostName.empty() ? address : hostName;
  if (host.empty()) return std::nullopt;
  if (protocol == 0x03) return Decoded{Transport::dot, "tls://" + host};
  if (protocol == 0x04) return Decoded{Transport::doq, "quic://" + host};
  std::string path = "/dns-query";
  if (r.pos < p.size()) {
    std::size_t n = static_cast<unsigned char>(p[r.pos]);
    if (r.pos + 1 + n <= p.size()) path = unicode::repairedUTF8(std::string_view(p).substr(r.pos + 1, n));
  }
  if (path.empty() || path.front() != '/') path = "/" + path;
  if (!hostName.empty()) {
    if (auto pinned = pinnedEndpoint(address, hostName))
      return Decoded{Transport::doh, "https://" + pinned->first + path + "#sni=" + pinned->second};
  }
  return Decoded{Transport::doh, "https://" + host + path};
}

std::optional<std::string> DNSStamp::serverString(std::string_view input) {
  std::string t = text::trimmed(input);
  if (ascii::startsWithIgnoringCase(t, "sdns://")) {
    auto decoded = decode(t);
    if (!decoded) return std::nullopt;
    return decoded->serverString;
  }
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace vindle::dns
