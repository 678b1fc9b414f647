#include "engine/lan_address.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>

#include "common/log.h"
#include "support/netlink_reader.h"

namespace vc {
namespace {

void store(std::atomic<uint32_t>& kept, uint32_t address) {
  if (kept.exchange(address) == address) return;
  char text[INET_ADDRSTRLEN] = "none";
  if (address != 0) inet_ntop(AF_INET, &address, text, sizeof text);
  vc_logf(1, "[NET] LAN address: %s", text);
}

int open_route_socket(uint32_t groups, bool nonblocking) {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), NETLINK_ROUTE);
  if (fd < 0 || groups == 0) return fd;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = groups;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_dump(int fd, uint16_t type, uint32_t seq) {
  struct {
    nlmsghdr nh;
    union {
      rtmsg rt;
      ifaddrmsg ifa;
    } body;
  } req{};
  req.nh.nlmsg_len = NLMSG_LENGTH(type == RTM_GETROUTE ? sizeof(rtmsg) : sizeof(ifaddrmsg));
  req.nh.nlmsg_type = type;
  req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.nh.nlmsg_seq = seq;
  if (type == RTM_GETROUTE) req.body.rt.rtm_family = AF_INET;
  else req.body.ifa.ifa_family = AF_INET;
  return ::send(fd, &req, req.nh.nlmsg_len, MSG_NOSIGNAL) >= 0;
}

// Feeds one received buffer; true when the dump with this sequence number
// ended (a buffer that cannot be read ends it too).
bool feed_buffer(DefaultRouteReader& reader, const char* data, ssize_t n, uint32_t seq) {
  auto answers = vindle::netlink::readAnswers({reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(n)}, seq,
                                              [&](const vindle::netlink::Message& m) { reader.feed(m.header()); });
  return answers.end != vindle::netlink::AnswerEnd::more;
}

bool dump_blocking(int fd, DefaultRouteReader& reader, uint16_t type, uint32_t seq) {
  if (!send_dump(fd, type, seq)) return false;
  char buf[16384];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (feed_buffer(reader, buf, n, seq)) return true;
  }
}

}  // namespace

// The loop's watcher: one socket for change events, one for the dumps they start.
struct LanAddressWatcher {
  vc_loop_t* loop = nullptr;
  std::atomic<uint32_t>* address = nullptr;  // the engine's
  int events = -1;
  int query = -1;
  vc_io_watch_t events_watch{};
  vc_io_watch_t query_watch{};
  DefaultRouteReader reader;
  uint32_t seq = 0;
  enum { kIdle, kRoutes, kAddresses } phase = kIdle;
  bool again = false;  // a change arrived while a dump was running
};

namespace {
using Watcher = LanAddressWatcher;

void start_query(Watcher& w) {
  if (w.phase != Watcher::kIdle) {
    w.again = true;
    return;
  }
  w.reader.reset();
  w.again = false;
  if (send_dump(w.query, RTM_GETROUTE, ++w.seq)) w.phase = Watcher::kRoutes;
}

void on_events(vc_io_watch_t* watch, int32_t, int32_t, int32_t) {
  auto& w = *static_cast<Watcher*>(watch->ctx);
  char buf[8192];
  bool changed = false;
  while (true) {
    ssize_t n = ::recv(w.events, buf, sizeof buf, 0);
    if (n > 0 || (n < 0 && errno == ENOBUFS)) {
      changed = true;  // an overrun lost events: read again all the same
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (changed) start_query(w);
}

void on_query(vc_io_watch_t* watch, int32_t, int32_t, int32_t) {
  auto& w = *static_cast<Watcher*>(watch->ctx);
  char buf[16384];
  while (w.phase != Watcher::kIdle) {
    ssize_t n = ::recv(w.query, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      w.phase = Watcher::kIdle;  // lost the dump; the next event starts another
      return;
    }
    if (!feed_buffer(w.reader, buf, n, w.seq)) continue;
    if (w.phase == Watcher::kRoutes && w.reader.needs_addresses() && send_dump(w.query, RTM_GETADDR, ++w.seq)) {
      w.phase = Watcher::kAddresses;
      continue;
    }
    w.phase = Watcher::kIdle;
    store(*w.address, w.reader.address());
    if (w.again) start_query(w);
  }
}

}  // namespace

void DefaultRouteReader::feed(const nlmsghdr* nh) {
  auto message = vindle::netlink::Message::at(nh);
  if (!message) return;
  // An IPv4 address value in network order; 0 when absent or not four bytes.
  auto ipv4 = [](vindle::netlink::Bytes value) {
    uint32_t out = 0;
    if (value.size() == sizeof out) memcpy(&out, value.data(), sizeof out);
    return out;
  };
  if (message->type() == RTM_NEWROUTE) {
    auto route = vindle::netlink::readRoute(*message);
    if (oif_ != 0 || !route) return;
    if (route->header.rtm_family != AF_INET || route->header.rtm_dst_len != 0 || route->header.rtm_table != RT_TABLE_MAIN)
      return;
    oif_ = static_cast<int>(route->outputInterface);
    prefsrc_ = ipv4(route->preferredSource);
  } else if (message->type() == RTM_NEWADDR) {
    auto address = vindle::netlink::readAddress(*message);
    if (address_ != 0 || oif_ == 0 || !address) return;
    if (address->header.ifa_family != AF_INET || static_cast<int>(address->header.ifa_index) != oif_) return;
    uint32_t local = ipv4(address->local);
    address_ = local != 0 ? local : ipv4(address->address);
  }
}

uint32_t default_route_ipv4() {
  int fd = open_route_socket(0, false);
  if (fd < 0) return 0;
  timeval limit{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  DefaultRouteReader reader;
  if (dump_blocking(fd, reader, RTM_GETROUTE, 1) && reader.needs_addresses())
    dump_blocking(fd, reader, RTM_GETADDR, 2);
  ::close(fd);
  return reader.address();
}

uint32_t lan_address_ipv4(const vc_engine_t* engine) { return engine != nullptr ? engine->lan_address.load() : 0; }

void lan_address_refresh(std::atomic<uint32_t>& address) { store(address, default_route_ipv4()); }

LanAddressWatcherPtr lan_address_watch(vc_loop_t* loop, std::atomic<uint32_t>& address) {
  if (loop == nullptr) return nullptr;
  LanAddressWatcherPtr w(new (std::nothrow) LanAddressWatcher);
  if (!w) return nullptr;
  w->events = open_route_socket(RTMGRP_IPV4_ROUTE | RTMGRP_IPV4_IFADDR, true);
  w->query = open_route_socket(0, true);
  if (w->events < 0 || w->query < 0) {
    vc_logf(3, "[NET] cannot watch route changes: %s (errno=%d)", strerror(errno), errno);
    return nullptr;  // the closer closes what was opened
  }
  w->loop = loop;
  w->address = &address;
  w->events_watch = vc_io_watch_t{w.get(), w->events, {}, on_events};
  w->query_watch = vc_io_watch_t{w.get(), w->query, {}, on_query};
  vc_loop_watch_fd(loop, w->events, VC_FILTER_READ, &w->events_watch);
  vc_loop_watch_fd(loop, w->query, VC_FILTER_READ, &w->query_watch);
  return w;
}

void LanAddressWatcherCloser::operator()(LanAddressWatcher* w) const noexcept {
  if (w == nullptr) return;
  if (w->loop != nullptr) {
    vc_loop_unwatch_fd(w->loop, w->events, VC_FILTER_READ);
    vc_loop_unwatch_fd(w->loop, w->query, VC_FILTER_READ);
  }
  if (w->events >= 0) ::close(w->events);
  if (w->query >= 0) ::close(w->query);
  delete w;
}

}  // namespace vc
