#include "enginehost/host_network.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <ifaddrs.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <resolv.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "support/dns_message.h"
#include "support/netlink_reader.h"
#include "support/unique_fd.h"

namespace vindle::enginehost {

bool setTunQueueAttached(int fd, bool attached) {
  ifreq request{};
  request.ifr_flags = attached ? IFF_ATTACH_QUEUE : IFF_DETACH_QUEUE;
  return ::ioctl(fd, TUNSETQUEUE, &request) == 0;
}

namespace {

bool isGlobalIPv6(const in6_addr& address) { return (address.s6_addr[0] & 0xE0) == 0x20; }

// One query of `type` for `name`; fills the first address of that family.
bool queryServer(const sockaddr_storage& server, socklen_t serverLength, std::uint32_t mark, int timeoutMillis,
                 const std::string& name, int type, std::optional<std::string>& out, bool& nameMissing) {
  std::array<unsigned char, 512> query{};
  int queryLength = res_mkquery(ns_o_query, name.c_str(), ns_c_in, type, nullptr, 0, nullptr, query.data(),
                                static_cast<int>(query.size()));
  if (queryLength <= 0) return false;
  UniqueFd sock(::socket(server.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) return false;
  if (mark != 0) setsockopt(sock.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark);
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&server), serverLength) != 0) return false;
  if (::send(sock.get(), query.data(), static_cast<size_t>(queryLength), 0) != queryLength) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
  std::array<unsigned char, 4096> answer{};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{sock.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = ::recv(sock.get(), answer.data(), answer.size(), 0);
    if (n < 0) continue;
    ResolverAnswer read = readResolverAnswer(answer.data(), static_cast<size_t>(n), query.data(), type);
    switch (read.kind) {
      case ResolverAnswer::Kind::notOurs:
        continue;  // only the answer to our query counts
      case ResolverAnswer::Kind::malformed:
      case ResolverAnswer::Kind::failed:
        return false;
      case ResolverAnswer::Kind::nameMissing:
        nameMissing = true;
        return true;
      case ResolverAnswer::Kind::answered:
        if (read.address) out = std::move(read.address);
        return true;
    }
  }
}

bool serverAddress(const std::string& text, std::uint16_t port, sockaddr_storage& out, socklen_t& length) {
  std::memset(&out, 0, sizeof out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  std::string host = text;
  std::string scope;
  if (auto percent = host.find('%'); percent != std::string::npos) {
    scope = host.substr(percent + 1);
    host.resize(percent);
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    if (!scope.empty()) v6->sin6_scope_id = if_nametoindex(scope.c_str());
    length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

}  // namespace

ResolverAnswer readResolverAnswer(const unsigned char* bytes, std::size_t length, const unsigned char queryId[2],
                                  int type) {
  ResolverAnswer result;
  if (bytes == nullptr || length < sizeof(HEADER) || length > 65535) {
    result.kind = ResolverAnswer::Kind::notOurs;
    return result;
  }
  if (std::memcmp(bytes, queryId, 2) != 0) {
    result.kind = ResolverAnswer::Kind::notOurs;
    return result;
  }
  // The whole message must read, to its last byte.
  dnsmsg::Bytes message(bytes, length);
  dnsmsg::MessageReader reader(message);
  std::size_t end = dnsmsg::kHeaderSize;
  std::vector<dnsmsg::Record> answers;
  while (auto question = reader.nextQuestion()) end = question->end;
  while (auto record = reader.nextRecord()) {
    end = record->end;
    if (record->section == dnsmsg::Section::answer) answers.push_back(*record);
  }
  if (reader.malformed() || end != length) return result;
  int rcode = reader.header()->responseCode();
  if (rcode == ns_r_nxdomain) {
    result.kind = ResolverAnswer::Kind::nameMissing;
    return result;
  }
  if (rcode != ns_r_noerror) {
    result.kind = ResolverAnswer::Kind::failed;
    return result;
  }
  result.kind = ResolverAnswer::Kind::answered;
  for (const auto& rr : answers) {
    char text[INET6_ADDRSTRLEN] = {};
    if (type == ns_t_a && rr.type == ns_t_a && rr.data.size() == 4) {
      inet_ntop(AF_INET, rr.data.data(), text, sizeof text);
    } else if (type == ns_t_aaaa && rr.type == ns_t_aaaa && rr.data.size() == 16) {
      inet_ntop(AF_INET6, rr.data.data(), text, sizeof text);
    } else {
      continue;
    }
    result.address = text;
    break;
  }
  return result;
}

bool isTunnelOrLoopbackName(std::string_view name) {
  for (std::string_view prefix : {"lo", "vindle", "tun", "utun", "wg", "ipsec"}) {
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

std::uint32_t defaultRouteInterface(int family) {
  UniqueFd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!sock) return 0;
  struct {
    nlmsghdr header;
    rtmsg route;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.route.rtm_family = static_cast<unsigned char>(family);
  if (::send(sock.get(), &request, request.header.nlmsg_len, 0) < 0) return 0;
  std::uint32_t best = 0;
  std::uint32_t bestMetric = UINT32_MAX;
  std::array<std::uint8_t, 16384> buffer{};
  for (;;) {
    pollfd p{sock.get(), POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) return best;
    ssize_t n = ::recv(sock.get(), buffer.data(), buffer.size(), 0);
    if (n <= 0) return best;
    auto answers = netlink::readAnswers({buffer.data(), static_cast<std::size_t>(n)}, 0, [&](const netlink::Message& m) {
      auto route = netlink::readRoute(m);
      if (m.type() != RTM_NEWROUTE || !route) return;
      if (route->header.rtm_dst_len != 0 || route->header.rtm_type != RTN_UNICAST) return;
      std::uint32_t oif = route->outputInterface;
      if (route->table != RT_TABLE_MAIN || oif == 0) return;
      char name[IF_NAMESIZE] = {};
      if (if_indextoname(oif, name) == nullptr || isTunnelOrLoopbackName(name)) return;
      if (route->priority < bestMetric) {
        best = oif;
        bestMetric = route->priority;
      }
    });
    if (answers.end != netlink::AnswerEnd::more) return best;
  }
}

LinuxNetworkFacts::LinuxNetworkFacts(std::string ipv6TestServer, std::function<void(std::string_view)> log)
    : ipv6TestServer_(std::move(ipv6TestServer)), log_(std::move(log)) {}

std::uint32_t LinuxNetworkFacts::dnsInterfaceIndex() {
  std::uint32_t index = defaultRouteInterface(AF_INET);
  return index != 0 ? index : defaultRouteInterface(AF_INET6);
}

bool LinuxNetworkFacts::hasGlobalIPv6Address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6) continue;
    unsigned flags = entry->ifa_flags;
    if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0 || (flags & IFF_LOOPBACK) != 0) continue;
    if (isTunnelOrLoopbackName(entry->ifa_name)) continue;
    found = isGlobalIPv6(reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
  }
  freeifaddrs(list);
  return found;
}

bool LinuxNetworkFacts::systemPathSupportsIPv6() { return defaultRouteInterface(AF_INET6) != 0; }

int LinuxNetworkFacts::testIPv6Server() {
  auto log = [&](const std::string& line) {
    if (log_) log_(line);
  };
  log("IPv6 probe: test ipv6 server => " + ipv6TestServer_);
  addrinfo hints{};
  hints.ai_flags = AI_ADDRCONFIG;
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  int rc = getaddrinfo(ipv6TestServer_.c_str(), nullptr, &hints, &results);
  if (rc == EAI_NONAME || rc == EAI_NODATA) {
    log("IPv6 probe: test ipv6 can not resolve");
    return 0;
  }
  if (rc != 0) {
    log(std::string("IPv6 probe: test ipv6 error => ") + gai_strerror(rc));
    return 2;
  }
  int answer = 0;
  for (addrinfo* r = results; r != nullptr; r = r->ai_next) {
    if (r->ai_family != AF_INET6) continue;
    const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(r->ai_addr)->sin6_addr;
    if (!isGlobalIPv6(address)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const char* shown = inet_ntop(AF_INET6, &address, text, sizeof text) != nullptr ? text : "?";
    log(std::string("IPv6 probe: test ipv6 ip => ") + shown + " — test ipv6 successfully");
    answer = 1;
    break;
  }
  if (answer == 0) log("IPv6 probe: test ipv6 can not resolve");
  freeaddrinfo(results);
  return answer;
}

ResolvedAddresses SystemHostResolver::resolve(const std::string& lowerName) {
  ResolvedAddresses out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  if (getaddrinfo(lowerName.c_str(), nullptr, &hints, &results) != 0) return out;
  for (addrinfo* r = results; r != nullptr; r = r->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (r->ai_family == AF_INET && !out.ipv4) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr, text, sizeof text);
      out.ipv4 = text;
    } else if (r->ai_family == AF_INET6 && !out.ipv6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(r->ai_addr)->sin6_addr, text, sizeof text);
      out.ipv6 = text;
    }
  }
  freeaddrinfo(results);
  return out;
}

UplinkDNSResolver::UplinkDNSResolver(std::vector<std::string> servers, std::uint32_t bypassMark, int timeoutMillis,
                                     std::uint16_t port)
    : servers_(std::move(servers)), bypassMark_(bypassMark), timeoutMillis_(timeoutMillis), port_(port) {}

ResolvedAddresses UplinkDNSResolver::resolve(const std::string& lowerName) {
  ResolvedAddresses out;
  if (lowerName.empty() || lowerName.size() > 253) return out;
  for (const std::string& text : servers_) {
    sockaddr_storage server{};
    socklen_t length = 0;
    if (!serverAddress(text, port_, server, length)) continue;
    bool missing = false;
    ResolvedAddresses attempt;
    bool answeredA = queryServer(server, length, bypassMark_, timeoutMillis_, lowerName, ns_t_a, attempt.ipv4, missing);
    if (answeredA && missing) return out;  // the name does not exist
    bool answeredAAAA =
        queryServer(server, length, bypassMark_, timeoutMillis_, lowerName, ns_t_aaaa, attempt.ipv6, missing);
    if (answeredA || answeredAAAA) return attempt;
  }
  return out;
}

}  // namespace vindle::enginehost
