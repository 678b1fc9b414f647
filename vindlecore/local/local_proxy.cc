#include "local/local_proxy.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "chain/chain.h"
#include "common/engine_record.h"
#include "common/log.h"
#include "common/relay_direction.h"
#include "local/client_writer.h"
#include "loop/loop.h"
#include "mitm/mitm_session.h"
#include "proxy_codec/address_scope.h"
#include "proxy_codec/http_request.h"
#include "proxy_codec/login_throttle.h"
#include "proxy_codec/socks5.h"
#include "route/config.h"
#include "route/policy.h"
#include "route/router.h"
#include "stream/socket_layers.h"
#include "stream/stream.h"

namespace vc {
namespace {

using localproxy::AddressScope;
using localproxy::BodyTracker;
using localproxy::Parse;
using localproxy::RequestHead;

constexpr size_t kRequestCap = 8192;
constexpr size_t kBufCap = 65536;
// A download whose read fills at least half its buffer gets a larger one,
// up to this: the chain below then hands over many records per read and the
// client takes them in one send. (Layers that decrypt hand over a little
// less than they read: lengths, tags and a chunk not yet whole stay behind.)
constexpr size_t kBulkBufCap = 4 * kBufCap;
constexpr int kDownRounds = 4;
// A download over TLS that has moved this much hands its sends to the
// client to the writer thread when its upstream path is short
// (client_writer_pays_off): the loop thread then only reads and decrypts. At
// most kWriterChunks buffers of the download's size are in flight to the
// client.
constexpr uint64_t kWriterAfterBytes = 4ull << 20;
constexpr int kWriterChunks = 4;
// Sessions come and go with the descriptor limit: each holds a client and an
// upstream descriptor, and the rest of the engine needs room too.
constexpr int kMinSessions = 16;
constexpr int kMaxSessions = 4096;
constexpr rlim_t kReservedDescriptors = 256;
// Clients still owing their request, per source address: beyond this the
// oldest of them makes room for the newcomer.
constexpr int kPerSourceUnfinished = 64;
// Clients waiting to be accepted stay in the kernel's queue while every
// session is busy.
constexpr int kListenBacklog = 1024;
// How often every session's deadlines are looked at.
constexpr int32_t kSweepMs = 250;

enum State { kReading = 0, kWaitingName = 2, kRelaying = 3, kClosing = 4 };
enum Mode { kUnknown, kSocks, kHttpConnect, kHttpPlain };
enum SocksStage { kSocksGreeting, kSocksAuth, kSocksRequest };

struct State_;

struct Session {
  State_* owner = nullptr;  // the proxy that accepted it, which its callbacks act on
  vc_io_watch_t client_watch{};
  vc_io_watch_t upstream_watch{};
  int index = -1;
  int client_fd = -1;
  int upstream_fd = -1;
  int state = kReading;
  Mode mode = kUnknown;
  StreamPtr stream;
  vc_target_t target{};
  uint8_t request[kRequestCap];
  size_t request_len = 0;
  bool socks_started = false;
  SocksStage socks_stage = kSocksGreeting;
  // The relay buffers exist only once there is something to relay, so that
  // clients still owing their request cost little.
  RelayDirection up{kBufCap};
  RelayDirection down{kBufCap, kBulkBufCap};
  bool client_eof = false, upstream_eof = false;
  // Set once the download's sends run on the writer thread: the channel then
  // owns the client's descriptor.
  ClientWriter::ChannelPtr writer;
  bool writer_full = false;  // every chunk in flight: upstream is not read
  bool tls_path = false;     // the chain carries TLS (the writer may take over)
  uint64_t down_bytes = 0;
  bool upstream_shut = false, client_shut = false;
  std::vector<uint8_t> pending;
  size_t pending_sent = 0;
  int64_t accepted_ms = 0;
  int64_t relay_start_ms = 0;
  bool data_written = false;
  bool early_started = false;
  int64_t deadline_ms = 0;
  bool got_bytes = false;
  bool connected = false;  // the chain's own socket finished connecting
  bool replied = false;
  bool client_loopback = true;
  bool auth_required = false;  // a LAN client while credentials are set
  sockaddr_storage peer{};
  std::string src_text;
  uint16_t src_port = 0;
  std::string route;
  bool direct = false;
  BodyTracker body;
  bool request_done = false;  // plain request fully sent; later bytes are not forwarded
  int last_flush = 0;
  uint32_t watched_client = 0, watched_up = 0;  // bit 1 read, bit 2 write
  // A chain with layers above its socket (or none of its own: a shared
  // session) may have bytes for us without the socket waking us: such a
  // session is driven on every loop pass. One whose chain is the bare socket
  // is driven by its descriptors alone.
  bool every_pass = false;

  const char* target_name() const { return target_text(target); }
};

struct Listener {
  int fd = -1;
  vc_io_watch_t watch{};
};

// LAN clients' username and password tries, kept for every engine that
// serves the same port: a client spreading its guesses over the engines'
// loops is held back as if one served them all.
struct Logins {
  explicit Logins(const localproxy::LoginThrottleLimits& limits) : throttle(limits) {}
  std::mutex mutex;
  localproxy::LoginThrottle throttle;
};

struct State_;

// The proxy's listening sockets of the engines made in one services object,
// by address and port. The engines that serve the queues of one TUN device run the same
// configuration, local proxy port and all: the first of them to bind opens
// the socket, the others watch the same one, and each connection wakes a
// loop that is waiting (vc_loop_watch_shared_listener). That loop hands the
// client on to the engine of the port with the fewest sessions, so that
// long downloads spread over the loops even when one loop is idle between
// them. The socket closes with its last user.
struct ListenerUser {
  State_* state = nullptr;
  vc_loop_link_ptr loop;  // null while the engine has no loop
};
struct SharedListener {
  uint32_t addr_be = 0;
  int port = 0;
  int fd = -1;
  std::vector<ListenerUser> users;
  std::shared_ptr<Logins> logins;  // the first user's
};

}  // namespace

struct LocalProxyShared {
  std::mutex mutex;
  std::vector<SharedListener> open;
  // What proxies made from now on start with (tests shorten them).
  LocalProxyTimeouts timeouts;
  localproxy::LoginThrottleLimits logins;
};

namespace {

// The listening socket for the address and port, opened by the first user;
// -1 with errno set when it cannot be opened. A later user takes on the
// login tries the first one keeps.
int acquire_listener(State_& p, uint32_t addr_be, int port, std::shared_ptr<Logins>& logins);
void release_listener(State_& p, int fd);
// How many engines watch the listening socket (1 for one that is not shared).
int listener_users(LocalProxyShared& all, int fd);

struct State_ final : LocalProxy {
  explicit State_(LocalProxyShared& listeners) : shared(listeners) {
    std::lock_guard lock(shared.mutex);
    timeouts = shared.timeouts;
    logins = std::make_shared<Logins>(shared.logins);
  }
  LocalProxyShared& shared;
  vc_engine_t* engine = nullptr;
  LocalProxyTimeouts timeouts;
  std::atomic<int32_t> port{0};
  std::atomic<int32_t> allow_lan{0};
  Listener loopback, lan;
  // While a listener is missing (its port taken, no LAN address yet) a
  // timer tries again once a second.
  vc_io_watch_t retry_watch{};
  bool retrying = false;
  // The sessions driven on every pass (Session::every_pass), and a copy the
  // pass walks (a session closed meanwhile leaves the list, not the copy).
  std::vector<int> every_pass, walking;
  // Four times a second every session's deadlines (and an early start of
  // its chain) are looked at.
  vc_io_watch_t sweep_watch{};
  bool sweeping = false;
  uint32_t lan_addr = 0;  // network order, while the LAN listener exists
  bool accepting_paused = false;
  std::vector<std::unique_ptr<Session>> sessions;
  int limit = 0;
  // Changed on the loop thread; read by the loops of other engines of the
  // port when they hand a client on.
  std::atomic<int> live{0};
  // Clients other engines' loops handed to this one that it has not taken yet.
  std::atomic<int> handed{0};
  std::shared_ptr<Logins> logins;
  std::unique_ptr<ClientWriter> writer;  // started with the first busy TLS download
};
// Every function here acts on the proxy it is handed: the entries on their
// engine's, the loop's callbacks on the one that owns their listener or
// session (null: the engine has none).
State_* state_of(vc_engine_t* e) {
  return e != nullptr && e->local_proxy ? static_cast<State_*>(e->local_proxy.get()) : nullptr;
}

State_& own(const Session& s) { return *s.owner; }

int64_t now_ms() { return static_cast<int64_t>(sys_now()); }
vc_loop_t* loop_of(const State_& p) { return p.engine != nullptr ? p.engine->loop : nullptr; }

int acquire_listener(State_& p, uint32_t addr_be, int port, std::shared_ptr<Logins>& logins) {
  LocalProxyShared& all = p.shared;
  std::lock_guard lock(all.mutex);
  ListenerUser self{&p, vc_loop_link_of(loop_of(p))};
  for (SharedListener& l : all.open) {
    if (l.addr_be == addr_be && l.port == port) {
      l.users.push_back(std::move(self));
      logins = l.logins;
      return l.fd;
    }
  }
  int fd = vc_local_proxy_listen(addr_be, port);
  if (fd >= 0) all.open.push_back({addr_be, port, fd, {std::move(self)}, logins});
  return fd;
}

void release_listener(State_& p, int fd) {
  LocalProxyShared& all = p.shared;
  std::lock_guard lock(all.mutex);
  auto it = std::find_if(all.open.begin(), all.open.end(), [fd](const SharedListener& l) { return l.fd == fd; });
  if (it == all.open.end()) return;
  State_* self = &p;
  auto& users = it->users;
  if (auto mine = std::find_if(users.begin(), users.end(), [self](const ListenerUser& u) { return u.state == self; });
      mine != users.end())
    users.erase(mine);
  if (!users.empty()) return;
  ::close(fd);
  all.open.erase(it);
}

int listener_users(LocalProxyShared& all, int fd) {
  std::lock_guard lock(all.mutex);
  for (const SharedListener& l : all.open)
    if (l.fd == fd) return std::max<int>(static_cast<int>(l.users.size()), 1);
  return 1;
}

// A LAN client's username and password are checked only while its address is
// not held back by earlier wrong answers; a held-back try counts as wrong.
template <class Check>
bool login_accepted(const Session& s, Check check) {
  const std::string source = localproxy::login_source_key(s.peer);
  const auto now = localproxy::LoginThrottle::Clock::now();
  Logins& logins = *own(s).logins;
  std::lock_guard lock(logins.mutex);
  if (!logins.throttle.allows(source, now)) {
    vc_logf(3, "[LOCALPROXY] held back a login of LAN client %s after wrong answers", s.src_text.c_str());
    return false;
  }
  bool right = check();
  logins.throttle.record(source, right, now);
  return right;
}

void on_accept(vc_io_watch_t* w, int32_t, int32_t, int32_t);
void on_io(vc_io_watch_t* w, int32_t, int32_t, int32_t);
void read_request(Session& s);
void relay(Session& s);
void drive(State_& p, int index, bool from_io);
void hand_down_to_writer(Session& s);
void relay_down_by_writer(Session& s);
void resume_accepting(State_& p);

// ---- address helpers -------------------------------------------------------

AddressScope scope_of(const sockaddr_storage& ss) { return localproxy::address_scope(ss); }
bool is_loopback(const sockaddr_storage& ss) { return scope_of(ss) == AddressScope::kLoopback; }

std::string addr_text(const sockaddr_storage& ss, uint16_t* port) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    if (port != nullptr) *port = ntohs(a.sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof buf);
    if (port != nullptr) *port = ntohs(a.sin6_port);
  }
  return buf;
}

// ---- watches ---------------------------------------------------------------

void set_watch(State_& p, int fd, uint32_t& current, uint32_t wanted, vc_io_watch_t* w) {
  vc_loop_t* l = loop_of(p);
  if (fd < 0 || l == nullptr || current == wanted) return;
  if ((wanted & 1) != (current & 1)) {
    if (wanted & 1) vc_loop_watch_fd(l, fd, VC_FILTER_READ, w);
    else vc_loop_unwatch_fd(l, fd, VC_FILTER_READ);
  }
  if ((wanted & 2) != (current & 2)) {
    if (wanted & 2) vc_loop_watch_fd(l, fd, VC_FILTER_WRITE, w);
    else vc_loop_unwatch_fd(l, fd, VC_FILTER_WRITE);
  }
  current = wanted;
}

bool pending_left(const Session& s) { return s.pending_sent < s.pending.size(); }

// Level-triggered readiness: watch only for what the session can act on now,
// so that a side we are not ready to serve does not spin the loop.
void update_watches(Session& s) {
  if (s.state == kClosing) return;
  uint32_t client = 0, up = 0;
  if (s.state == kReading) client |= 1;
  if (s.state == kRelaying && s.connected && s.up.held() == 0 && !pending_left(s) && !s.client_eof) client |= 1;
  if (s.down.held() > 0) client |= 2;
  if (s.state == kRelaying) {
    if (!s.connected) up |= 2;
    else if (s.down.held() == 0 && !s.upstream_eof && !s.writer_full) up |= 1;
    if (s.connected && s.last_flush > 0) up |= 2;
    // Upload bytes the socket did not take yet go when it has room again.
    if (s.connected && !s.every_pass && (s.up.held() > 0 || pending_left(s))) up |= 2;
  }
  set_watch(own(s), s.client_fd, s.watched_client, client, &s.client_watch);
  set_watch(own(s), s.upstream_fd, s.watched_up, up, &s.upstream_watch);
}

// ---- session lifecycle -----------------------------------------------------

void session_close(State_& p, int index) {
  std::unique_ptr<Session>& slot = p.sessions[index];
  if (!slot) return;
  Session& s = *slot;
  set_watch(p, s.client_fd, s.watched_client, 0, &s.client_watch);
  set_watch(p, s.upstream_fd, s.watched_up, 0, &s.upstream_watch);
  if (s.stream) {
    s.stream->wake_arg = nullptr;
    s.stream->wake_fn = nullptr;
    s.stream.reset();  // closes the chain and its socket
  }
  if (s.writer) {
    s.writer->detach();  // the descriptor closes once the writer let go
    s.writer.reset();
  } else if (s.client_fd >= 0) {
    ::close(s.client_fd);
  }
  if (s.every_pass) std::erase(p.every_pass, index);
  slot.reset();
  --p.live;
  resume_accepting(p);
}

bool send_all(int fd, const void* data, size_t n) {
  ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
  return w == static_cast<ssize_t>(n);
}

void reply_socks(Session& s, uint8_t code) {
  const uint8_t r[10] = {5, code, 0, 1, 0, 0, 0, 0, 0, 0};
  if (!send_all(s.client_fd, r, sizeof r)) s.state = kClosing;
}

void reply_http(Session& s, const char* text) {
  if (!send_all(s.client_fd, text, strlen(text))) s.state = kClosing;
}

// Tells the client the outcome once the outbound is known.
void reply_success(Session& s) {
  s.replied = true;
  if (s.mode == kSocks) reply_socks(s, 0);
  else if (s.mode == kHttpConnect) reply_http(s, "HTTP/1.1 200 Connection Established\r\n\r\n");
}

void reply_failure(Session& s, int err, bool rejected) {
  if (s.replied) {
    s.state = kClosing;
    return;
  }
  s.replied = true;
  if (s.mode == kSocks) {
    uint8_t code = rejected ? 2 : (err == ECONNREFUSED ? 5 : (err == ENETUNREACH ? 3 : (err != 0 ? 4 : 1)));
    reply_socks(s, code);
  } else if (s.mode == kHttpConnect || s.mode == kHttpPlain) {
    reply_http(s, rejected ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                           : "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  s.state = kClosing;
}

// ---- connecting ------------------------------------------------------------

bool target_forbidden_for_lan(const Session& s, const sockaddr_storage& dest) {
  AddressScope scope = scope_of(dest);
  return !s.client_loopback &&
         (scope == AddressScope::kLoopback || scope == AddressScope::kLinkLocal || scope == AddressScope::kUnspecified);
}

// Whether address:port is one of this proxy's own listeners: any loopback or
// unspecified form of the port (they all reach the loopback listener), or the
// LAN listener's address. Relaying there would feed the proxy to itself.
bool is_own_listener(State_& p, const sockaddr_storage& dest, uint16_t port) {
  if (port == 0 || port != static_cast<uint16_t>(p.port.load())) return false;
  AddressScope scope = scope_of(dest);
  if (scope == AddressScope::kLoopback || scope == AddressScope::kUnspecified) return true;
  uint32_t lan = p.lan_addr;
  if (lan == 0) return false;
  if (dest.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in&>(dest).sin_addr.s_addr == lan;
  if (dest.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(dest).sin6_addr;
    return IN6_IS_ADDR_V4MAPPED(&a) && memcmp(&a.s6_addr[12], &lan, 4) == 0;
  }
  return false;
}

// The target as an address when its text is a literal (HTTP targets are
// names even when they spell an address).
bool literal_address(const char* text, sockaddr_storage& out) {
  out = {};
  if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in&>(out).sin_addr) == 1) {
    out.ss_family = AF_INET;
    return true;
  }
  if (inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6&>(out).sin6_addr) == 1) {
    out.ss_family = AF_INET6;
    return true;
  }
  return false;
}

bool names_this_machine(const char* host) {
  size_t n = strlen(host);
  while (n > 0 && host[n - 1] == '.') --n;
  std::string name(host, n);
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return name == "localhost" || (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0);
}

bool targets_own_listener(const Session& s) {
  if (s.target.port != static_cast<uint16_t>(own(s).port.load())) return false;
  sockaddr_storage dest{};
  if (literal_address(s.target.host, dest)) return is_own_listener(own(s), dest, s.target.port);
  return names_this_machine(s.target.host);
}

// 0 built, VC_DIAL_RESOLVING waiting for a name, -1 failed (the reply is sent).
int connect_session(Session& s) {
  vc_engine_t* e = own(s).engine;
  vc_config_t* cfg = e != nullptr ? e->config.load() : nullptr;
  vc_router_t* router = e != nullptr ? e->router.load() : nullptr;
  const char* domain = s.target.addr_type == VC_ADDR_DOMAIN ? reinterpret_cast<const char*>(s.target.addr) : nullptr;
  vc_route_ctx_t ctx{1, s.src_text.c_str(), s.src_port,
                     static_cast<uint16_t>(cfg != nullptr ? cfg->local_proxy_port : 0)};
  const char* route = vc_router_match(router, domain, s.target.host, s.target.port, &ctx);
  if (route == nullptr) route = "proxy";
  // "REJECT", "REJECT-DROP" and "DIRECT" in any case mean what they say, with
  // or without policy groups in the configuration.
  route = vc_policy_leaf_name(cfg, route);
  s.route = route;
  if (targets_own_listener(s)) {
    vc_logf(3, "[LOCALPROXY] refused %s:%d for %s (the proxy's own listener)", s.target.host, s.target.port,
            s.src_text.c_str());
    reply_failure(s, 0, true);
    return -1;
  }
  if (strcmp(route, "reject") == 0) {
    vc_logf(2, "[LOCALPROXY] REJECT %s:%d", s.target.host, s.target.port);
    reply_failure(s, 0, true);
    return -1;
  }
  if (!s.client_loopback && s.target.addr_type != VC_ADDR_DOMAIN) {
    sockaddr_storage dest{};
    if (s.target.addr_type == VC_ADDR_IPV4) {
      dest.ss_family = AF_INET;
      memcpy(&reinterpret_cast<sockaddr_in&>(dest).sin_addr, s.target.addr, 4);
    } else {
      dest.ss_family = AF_INET6;
      memcpy(&reinterpret_cast<sockaddr_in6&>(dest).sin6_addr, s.target.addr, 16);
    }
    if (target_forbidden_for_lan(s, dest)) {
      vc_logf(3, "[LOCALPROXY] refused %s:%d for LAN client %s (local target)", s.target.host, s.target.port,
              s.src_text.c_str());
      reply_failure(s, 0, true);
      return -1;
    }
  }
  const vc_outbound_t* ob = nullptr;
  if (strcmp(route, "direct") == 0) {
    ob = vc_direct_outbound();
  } else {
    ob = vc_config_pick_outbound(cfg, route, domain != nullptr ? domain : s.target.host, s.src_text.c_str());
    if (ob == nullptr && cfg != nullptr) ob = &cfg->primary;
  }
  if (ob == nullptr) {
    reply_failure(s, 0, false);
    return -1;
  }
  s.direct = ob->kind == VC_OUT_DIRECT;
  s.tls_path = ob->security != VC_SECURITY_NONE;
  int fd = -1;
  vc_stream_t* stream = vc_chain_build(own(s).engine, ob, &s.target, &fd);
  if (stream == nullptr) {
    if (fd == VC_DIAL_RESOLVING) return VC_DIAL_RESOLVING;
    vc_logf(3, "[LOCALPROXY] chain build failed for %s:%d", s.target.host, s.target.port);
    reply_failure(s, s.direct ? EHOSTUNREACH : 0, false);
    return -1;
  }
  // Tunnels (CONNECT and SOCKS) may be intercepted; plain requests never are.
  if (s.mode != kHttpPlain) {
    bool intercepted = false;
    stream = mitm::intercept_if_wanted(e, stream, s.target_name(), s.target.port, intercepted);
  }
  s.stream.reset(stream);
  s.upstream_fd = fd >= 0 ? fd : -1;
  s.upstream_watch.fd = s.upstream_fd;
  s.connected = s.upstream_fd < 0;  // shared sessions are ready at once
  s.every_pass = s.upstream_fd < 0 || vc_sock_stream_fd(stream) != s.upstream_fd;
  if (s.every_pass) own(s).every_pass.push_back(s.index);
  vc_logf(2, "[LOCALPROXY] NEW %s:%d route=%s", s.target.host, s.target.port, route);
  return 0;
}

// Checks a pending non-blocking connect; replies to the client once it is known.
void check_connected(Session& s) {
  if (s.connected) return;
  struct pollfd p{s.upstream_fd, POLLOUT, 0};
  if (::poll(&p, 1, 0) <= 0) return;
  int err = 0;
  socklen_t len = sizeof err;
  getsockopt(s.upstream_fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err == 0 && (p.revents & (POLLERR | POLLHUP)) != 0) err = ECONNREFUSED;
  if (err != 0) {
    vc_logf(3, "[LOCALPROXY] connect %s:%d failed: %s", s.target.host, s.target.port, strerror(err));
    reply_failure(s, err, false);
    return;
  }
  if (s.direct) {
    sockaddr_storage peer{};
    socklen_t pl = sizeof peer;
    if (getpeername(s.upstream_fd, reinterpret_cast<sockaddr*>(&peer), &pl) == 0) {
      uint16_t peer_port = 0;
      addr_text(peer, &peer_port);
      if (target_forbidden_for_lan(s, peer)) {
        vc_logf(3, "[LOCALPROXY] refused %s:%d for LAN client %s (resolves to a local address)", s.target.host,
                s.target.port, s.src_text.c_str());
        reply_failure(s, 0, true);
        return;
      }
      if (is_own_listener(own(s), peer, peer_port)) {
        vc_logf(3, "[LOCALPROXY] refused %s:%d for %s (the proxy's own listener)", s.target.host, s.target.port,
                s.src_text.c_str());
        reply_failure(s, 0, true);
        return;
      }
    }
  }
  s.connected = true;
  reply_success(s);
}

void begin_relay(Session& s) {
  s.state = kRelaying;
  s.relay_start_ms = now_ms();
  s.deadline_ms = s.relay_start_ms + own(s).timeouts.request_ms;  // until connected
  if (s.connected) {
    s.deadline_ms = s.relay_start_ms + own(s).timeouts.idle_ms;
    reply_success(s);
  }
}

void start_connect(Session& s) {
  int r = connect_session(s);
  if (r == 0) {
    begin_relay(s);
    if (s.state == kRelaying) relay(s);
  } else if (r == VC_DIAL_RESOLVING) {
    s.state = kWaitingName;
    s.deadline_ms = now_ms() + own(s).timeouts.name_ms;
  } else {
    s.state = kClosing;
  }
}

// ---- request reading -------------------------------------------------------

void drop_front(Session& s, size_t n) {
  memmove(s.request, s.request + n, s.request_len - n);
  s.request_len -= n;
}

void stash(Session& s, const uint8_t* data, size_t n) {
  s.pending.insert(s.pending.end(), data, data + n);
}

// Credentials LAN clients must present; none when the configuration sets none.
const vc_config_t* credentials_config(State_& p) {
  vc_engine_t* e = p.engine;
  vc_config_t* cfg = e != nullptr ? e->config.load() : nullptr;
  return cfg != nullptr && !cfg->local_proxy_username.empty() ? cfg : nullptr;
}

void handle_socks(Session& s) {
  std::string_view data(reinterpret_cast<const char*>(s.request), s.request_len);
  if (s.socks_stage == kSocksGreeting) {
    localproxy::Socks5Greeting greeting;
    if (localproxy::parse_socks5_greeting(data, greeting) == Parse::kNeedMore) return;
    s.socks_started = true;
    uint8_t method = localproxy::socks5_select_method(greeting, s.auth_required);
    const uint8_t answer[2] = {5, method};
    if (!send_all(s.client_fd, answer, 2) || method == localproxy::kSocksNoAcceptable) {
      if (method == localproxy::kSocksNoAcceptable)
        vc_logf(3, "[LOCALPROXY] refused LAN client %s (no username/password offered)", s.src_text.c_str());
      s.state = kClosing;
      return;
    }
    s.socks_stage = method == localproxy::kSocksUserPass ? kSocksAuth : kSocksRequest;
    drop_front(s, greeting.consumed);
    data = std::string_view(reinterpret_cast<const char*>(s.request), s.request_len);
  }
  if (s.socks_stage == kSocksAuth) {
    localproxy::Socks5Credentials cred;
    Parse p = localproxy::parse_socks5_credentials(data, cred);
    if (p == Parse::kNeedMore) return;
    const vc_config_t* cfg = credentials_config(own(s));
    bool ok = p == Parse::kComplete && cfg != nullptr && login_accepted(s, [&] {
                return localproxy::credentials_match(cred.username, cred.password, cfg->local_proxy_username,
                                                     cfg->local_proxy_password);
              });
    const uint8_t answer[2] = {1, static_cast<uint8_t>(ok ? 0 : 1)};
    if (!send_all(s.client_fd, answer, 2) || !ok) {
      if (!ok) vc_logf(3, "[LOCALPROXY] refused LAN client %s (wrong username or password)", s.src_text.c_str());
      s.state = kClosing;
      return;
    }
    s.socks_stage = kSocksRequest;
    drop_front(s, cred.consumed);
    data = std::string_view(reinterpret_cast<const char*>(s.request), s.request_len);
  }
  localproxy::Socks5Request req;
  Parse p = localproxy::parse_socks5_request(data, req);
  if (p == Parse::kNeedMore) return;
  if (req.version != 5 || p == Parse::kInvalid) {
    if (req.version == 5 && req.address_type != 1 && req.address_type != 3 && req.address_type != 4)
      reply_socks(s, 8);  // address type not supported
    s.state = kClosing;
    return;
  }
  if (req.command != 1) {
    reply_socks(s, 7);  // command not supported
    s.state = kClosing;
    return;
  }
  if (!make_target(req.host.c_str(), req.port, false, s.target)) {
    s.state = kClosing;
    return;
  }
  if (req.address_type == 3) {  // a name stays a name, also a literal one
    s.target.addr_type = VC_ADDR_DOMAIN;
    copy_text(reinterpret_cast<char*>(s.target.addr), sizeof s.target.addr, req.host.c_str());
  }
  s.mode = kSocks;
  if (s.request_len > req.consumed) stash(s, s.request + req.consumed, s.request_len - req.consumed);
  s.request_len = 0;
  start_connect(s);
}

void handle_http(Session& s) {
  if (s.request_len < 4) return;
  std::string_view data(reinterpret_cast<const char*>(s.request), s.request_len);
  size_t end = data.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (s.request_len > 8190) s.state = kClosing;
    return;
  }
  RequestHead req;
  std::string_view head = data.substr(0, end + 2);
  if (!localproxy::parse_request_head(head, req)) {
    s.state = kClosing;
    return;
  }
  if (!req.connect && req.problem != localproxy::HeadProblem::kNone) {
    // Two parsers could disagree on where this request ends; forward nothing.
    vc_logf(3, "[LOCALPROXY] refused a malformed request from %s", s.src_text.c_str());
    s.mode = kHttpPlain;
    reply_http(s, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    s.state = kClosing;
    return;
  }
  if (s.auth_required) {
    const vc_config_t* cfg = credentials_config(own(s));
    if (cfg == nullptr || !localproxy::http_proxy_credentials_given(head) || !login_accepted(s, [&] {
          return localproxy::http_proxy_authorized(head, cfg->local_proxy_username, cfg->local_proxy_password);
        })) {
      vc_logf(3, "[LOCALPROXY] refused LAN client %s (no valid proxy credentials)", s.src_text.c_str());
      reply_http(s,
                 "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
                 "Content-Length: 0\r\nConnection: close\r\n\r\n");
      s.state = kClosing;
      return;
    }
  }
  make_target(req.host.c_str(), req.port, false, s.target);
  s.target.addr_type = VC_ADDR_DOMAIN;
  copy_text(reinterpret_cast<char*>(s.target.addr), sizeof s.target.addr, req.host.c_str());
  const uint8_t* rest = s.request + end + 4;
  size_t rest_len = s.request_len - (end + 4);
  if (req.connect) {
    s.mode = kHttpConnect;
    if (rest_len > 0) stash(s, rest, rest_len);
  } else {
    s.mode = kHttpPlain;
    std::string rewritten = localproxy::rewrite_plain_request(head, req);
    stash(s, reinterpret_cast<const uint8_t*>(rewritten.data()), rewritten.size());
    s.body.reset(req.content_length, req.chunked);
    size_t take = s.body.consume(rest, rest_len);
    stash(s, rest, take);
    if (s.body.done() || s.body.failed()) s.request_done = true;
  }
  s.request_len = 0;
  start_connect(s);
}

void read_request(Session& s) {
  while (s.request_len < kRequestCap) {
    ssize_t n = ::recv(s.client_fd, s.request + s.request_len, kRequestCap - s.request_len, 0);
    if (n > 0) {
      s.request_len += static_cast<size_t>(n);
      if (!s.got_bytes) {
        s.got_bytes = true;
        s.deadline_ms = s.accepted_ms + own(s).timeouts.request_ms;
      }
      continue;
    }
    if (n == 0) {
      // The client may end its side right after the request: what it sent
      // is still served, and the answer still goes back.
      s.client_eof = true;
      break;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      s.state = kClosing;
      return;
    }
    break;
  }
  if (s.request_len > 0) {
    if (s.request[0] == 5 || s.socks_started) handle_socks(s);
    else handle_http(s);
  }
  // A request that is not complete now never will be.
  if (s.state == kReading && (s.request_len >= kRequestCap || s.client_eof)) s.state = kClosing;
}

// ---- relaying --------------------------------------------------------------

void relay(Session& s) {
  int64_t now = now_ms();
  if (s.state == kWaitingName) {
    int r = connect_session(s);
    if (r == VC_DIAL_RESOLVING) {
      if (now >= s.deadline_ms) {
        vc_logf(3, "[LOCALPROXY] no address for %s in time", s.target.host);
        reply_failure(s, EHOSTUNREACH, false);
      }
      return;
    }
    if (r != 0) {
      s.state = kClosing;
      return;
    }
    begin_relay(s);
  }
  if (s.state != kRelaying) return;
  if (!s.connected) {
    check_connected(s);
    if (s.state != kRelaying) return;
    if (!s.connected) {
      if (now >= s.deadline_ms) {
        vc_logf(3, "[LOCALPROXY] connect %s:%d timed out", s.target.host, s.target.port);
        reply_failure(s, ETIMEDOUT, false);
      }
      return;
    }
    s.relay_start_ms = now;
    s.deadline_ms = now + own(s).timeouts.idle_ms;
  }
  vc_stream_t* st_ = s.stream.get();
  if (!s.data_written && !s.early_started && st_->start != nullptr && now - s.relay_start_ms >= 250) {
    s.early_started = true;
    vc_logf(2, "[LOCALPROXY] EARLY-START %s:%d (no client data in %lldms — sending target header)", s.target.host,
            s.target.port, static_cast<long long>(now - s.relay_start_ms));
    if (st_->start(st_) < 0) s.early_started = false;
  }
  if (pending_left(s)) {
    ssize_t w = st_->write(st_, s.pending.data() + s.pending_sent, s.pending.size() - s.pending_sent);
    if (w < 0) {
      s.state = kClosing;
      return;
    }
    s.pending_sent += static_cast<size_t>(w);
    if (w > 0) s.data_written = true;
    if (!pending_left(s)) {
      s.pending.clear();
      s.pending.shrink_to_fit();
      s.pending_sent = 0;
    }
  }
  if (!pending_left(s)) {
    RelayDirection::State up = s.up.pump(
        [&](uint8_t* buffer, size_t capacity) -> ssize_t {
          if (s.client_eof) return RelayDirection::kSourceEnded;
          ssize_t n = ::recv(s.client_fd, buffer, capacity, 0);
          if (n > 0) {
            s.deadline_ms = now + own(s).timeouts.idle_ms;
            size_t keep = static_cast<size_t>(n);
            if (s.mode == kHttpPlain) {
              // Bytes after the request's body belong to a later request;
              // they never reach this host. The response ends the connection.
              keep = s.request_done ? 0 : s.body.consume(buffer, keep);
              if (s.body.done() || s.body.failed()) s.request_done = true;
            }
            return static_cast<ssize_t>(keep);
          }
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
          s.client_eof = true;
          return RelayDirection::kSourceEnded;
        },
        [&](const uint8_t* bytes, size_t length) {
          ssize_t w = st_->write(st_, bytes, length);
          if (w > 0) s.data_written = true;
          return w;
        });
    if (up == RelayDirection::State::kFailed) {
      s.state = kClosing;
      return;
    }
    if (up == RelayDirection::State::kEnded && !s.upstream_shut && st_->shutdown_write != nullptr) {
      st_->shutdown_write(st_);
      s.upstream_shut = true;
    }
  }
  if (s.writer) {
    relay_down_by_writer(s);
    return;
  }
  // Layers that hold decrypted bytes of their own (an interception session)
  // have more to give without the socket waking us: read on while the client
  // takes everything, a few buffers per pass.
  RelayDirection::State down = s.down.pump(
      [&](uint8_t* buffer, size_t capacity) -> ssize_t {
        ssize_t n = st_->read(st_, buffer, capacity);
        if (n > 0) {
          s.down_bytes += static_cast<uint64_t>(n);
          s.deadline_ms = now + own(s).timeouts.idle_ms;
          return n;
        }
        if (n == 0) return 0;
        s.upstream_eof = true;
        return RelayDirection::kSourceEnded;
      },
      [&](const uint8_t* bytes, size_t length) -> ssize_t {
        ssize_t w = ::send(s.client_fd, bytes, length, MSG_NOSIGNAL);
        if (w >= 0) return w;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
      },
      kDownRounds);
  if (down == RelayDirection::State::kFailed) {
    s.state = kClosing;
    return;
  }
  s.last_flush = st_->flush != nullptr ? st_->flush(st_) : 0;
  if (s.tls_path && s.down_bytes >= kWriterAfterBytes && s.down.held() == 0 && !s.upstream_eof)
    hand_down_to_writer(s);
  if (down == RelayDirection::State::kEnded) {
    if (s.mode == kHttpPlain || s.client_eof) {
      s.state = kClosing;
      return;
    }
    if (!s.client_shut) {
      ::shutdown(s.client_fd, SHUT_WR);
      s.client_shut = true;
    }
  }
  if (now >= s.deadline_ms) s.state = kClosing;
}

// The writer thread takes over the sends to the client between two reads
// (nothing of the download is buffered here then); the session stays on the
// loop when the writer cannot start.
void hand_down_to_writer(Session& s) {
  // Asked once: a paced download stays on the loop to its end.
  if (!client_writer_pays_off(s.upstream_fd)) {
    s.tls_path = false;
    vc_logf(2, "[LOCALPROXY] %s:%d download sends stay on the loop: its upstream round trip is long", s.target.host,
            s.target.port);
    return;
  }
  if (!own(s).writer) {
    vc_loop_t* l = loop_of(own(s));
    if (l != nullptr)
      own(s).writer.reset(new (std::nothrow) ClientWriter(
          [l](std::function<void()> task) { return vc_loop_post(l, std::move(task)); }));
    if (!own(s).writer) {
      s.tls_path = false;
      return;
    }
  }
  UniqueFd fd(s.client_fd);
  int index = s.index;
  s.writer = own(s).writer->open(fd, s.down.capacity(), kWriterChunks, [owner = &own(s), index] {
    drive(*owner, index, false);
  });
  if (!s.writer) {
    (void)fd.release();
    s.tls_path = false;  // stays on the loop; no second try
    return;
  }
  vc_logf(2, "[LOCALPROXY] %s:%d download sends moved to the writer thread after %llu bytes", s.target.host,
          s.target.port, static_cast<unsigned long long>(s.down_bytes));
}

// The download once the writer thread sends it: read into free chunks and
// submit them; the end of the stream reaches the client after every byte.
void relay_down_by_writer(Session& s) {
  ClientWriter::Channel& ch = *s.writer;
  if (ch.error() != 0) {
    s.state = kClosing;
    return;
  }
  vc_stream_t* st_ = s.stream.get();
  s.writer_full = false;
  for (int round = 0; round < kDownRounds && !s.upstream_eof; ++round) {
    size_t cap = 0;
    uint8_t* buf = ch.free_chunk(&cap);
    if (buf == nullptr) {
      s.writer_full = true;  // the writer posts back when a chunk is free
      break;
    }
    ssize_t n = st_->read(st_, buf, cap);
    if (n > 0) {
      ch.submit(static_cast<size_t>(n));
      s.down_bytes += static_cast<uint64_t>(n);
      s.deadline_ms = now_ms() + own(s).timeouts.idle_ms;
      continue;
    }
    if (n < 0) s.upstream_eof = true;
    break;
  }
  s.last_flush = st_->flush != nullptr ? st_->flush(st_) : 0;
  if (s.upstream_eof) {
    if (!s.client_shut) {
      ch.finish();
      s.client_shut = true;
    }
    if (ch.finished() && (s.mode == kHttpPlain || s.client_eof)) {
      s.state = kClosing;
      return;
    }
  }
  if (now_ms() >= s.deadline_ms) s.state = kClosing;
}

void drive(State_& p, int index, bool from_io) {
  Session* s = p.sessions[index].get();
  if (s == nullptr) return;
  if (s->state >= kWaitingName) relay(*s);
  else if (from_io) read_request(*s);
  else if (now_ms() >= s->deadline_ms) s->state = kClosing;
  if (s->state == kClosing) session_close(p, index);
  else update_watches(*s);
}

void on_io(vc_io_watch_t* w, int32_t, int32_t, int32_t) {
  auto* s = static_cast<Session*>(w->ctx);
  if (s == nullptr) return;
  drive(*s->owner, s->index, true);
}

// ---- listeners -------------------------------------------------------------

bool same_source(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr == reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  if (a.ss_family == AF_INET6)
    return memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr,
                  16) == 0;
  return false;
}

// Keeps another machine from holding many sessions that have not asked for
// anything: past the cap, its oldest such session is closed once it is past
// its first-byte deadline; while all of them are still in time, the newcomer
// is refused (false). This machine's own clients share the whole limit.
bool make_room_for(State_& p, const sockaddr_storage& peer) {
  if (is_loopback(peer)) return true;
  int unfinished = 0, oldest = -1;
  for (auto& slot : p.sessions) {
    if (!slot || slot->state != kReading || !same_source(slot->peer, peer)) continue;
    ++unfinished;
    if (oldest < 0 || slot->accepted_ms < p.sessions[oldest]->accepted_ms) oldest = slot->index;
  }
  if (unfinished < kPerSourceUnfinished || oldest < 0) return true;
  if (now_ms() - p.sessions[oldest]->accepted_ms < p.timeouts.first_byte_ms) return false;
  vc_logf(3, "[LOCALPROXY] %s holds %d unfinished requests — closing its oldest", p.sessions[oldest]->src_text.c_str(),
          unfinished);
  session_close(p, oldest);
  return true;
}

int lan_sessions_of(State_& p, const sockaddr_storage& peer) {
  int n = 0;
  for (auto& slot : p.sessions) n += slot && same_source(slot->peer, peer) ? 1 : 0;
  return n;
}

// The sessions this engine takes at once: its limit, shared out among the
// engines that watch the same port, as they draw on one descriptor table.
int admitted(State_& p) {
  int users = p.loopback.fd >= 0 ? listener_users(p.shared, p.loopback.fd) : 1;
  return users > 1 ? std::max(kMinSessions, p.limit / users) : p.limit;
}

void set_accepting(State_& p, bool on) {
  vc_loop_t* l = loop_of(p);
  if (l == nullptr) return;
  // Both listeners every time: one bound while paused must pause too.
  for (Listener* li : {&p.loopback, &p.lan}) {
    if (li->fd < 0) continue;
    if (on) vc_loop_watch_shared_listener(l, li->fd, &li->watch);
    else vc_loop_unwatch_fd(l, li->fd, VC_FILTER_READ);
  }
  p.accepting_paused = !on;
}

// A session ended: the listeners are readable again while clients queue, so
// the next loop pass accepts them.
void resume_accepting(State_& p) {
  if (p.accepting_paused && p.live < admitted(p)) set_accepting(p, true);
}

void accept_one(State_& p, int fd, const sockaddr_storage& peer) {
  bool loopback = is_loopback(peer);
  if (!loopback && !lan_peer_allowed(peer)) {
    vc_logf(3, "[LOCALPROXY] refused client %s (not a local-network address)", addr_text(peer, nullptr).c_str());
    ::close(fd);
    return;
  }
  if (!loopback && lan_sessions_of(p, peer) >= std::max(kMinSessions, admitted(p) / 4)) {
    vc_logf(3, "[LOCALPROXY] refused client %s (too many sessions from one address)", addr_text(peer, nullptr).c_str());
    ::close(fd);
    return;
  }
  if (!make_room_for(p, peer)) {
    vc_logf(3, "[LOCALPROXY] refused client %s (too many requests still owed)", addr_text(peer, nullptr).c_str());
    ::close(fd);
    return;
  }
  int slot = -1;
  for (int i = 0; i < static_cast<int>(p.sessions.size()); ++i) {
    if (!p.sessions[i]) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {  // the caller stops accepting first; never reached in practice
    ::close(fd);
    return;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto s = std::unique_ptr<Session>(new (std::nothrow) Session);
  if (!s) {
    ::close(fd);
    return;
  }
  s->owner = &p;
  s->index = slot;
  s->client_fd = fd;
  s->client_loopback = loopback;
  s->auth_required = !loopback && credentials_config(p) != nullptr;
  s->peer = peer;
  s->src_text = addr_text(peer, &s->src_port);
  s->accepted_ms = now_ms();
  s->deadline_ms = s->accepted_ms + std::min(p.timeouts.first_byte_ms, p.timeouts.request_ms);
  s->client_watch = vc_io_watch_t{s.get(), fd, {}, on_io};
  s->upstream_watch = vc_io_watch_t{s.get(), -1, {}, on_io};
  p.sessions[slot] = std::move(s);
  ++p.live;
  Session& ref = *p.sessions[slot];
  read_request(ref);
  if (ref.state == kClosing) session_close(p, slot);
  else update_watches(ref);
}

// The engine of the port with the fewest sessions (those handed to it and
// not yet taken count), when that is not this one: its `handed` is counted
// up for the client, its loop is in `link`. Null: this engine takes it.
State_* least_loaded_other(State_& p, int listener_fd, vc_loop_link_ptr& link) {
  LocalProxyShared& all = p.shared;
  std::lock_guard lock(all.mutex);
  auto it = std::find_if(all.open.begin(), all.open.end(),
                         [listener_fd](const SharedListener& l) { return l.fd == listener_fd; });
  if (it == all.open.end()) return nullptr;
  auto load = [](const State_* state) { return state->live.load() + state->handed.load(); };
  const ListenerUser* best = nullptr;
  int least = load(&p);
  for (const ListenerUser& u : it->users) {
    // A stopped engine's loop runs no more tasks: it is left out until it
    // lets go of the port.
    if (u.state == &p || !u.loop || u.state->engine == nullptr || u.state->engine->is_running.load() == 0) continue;
    if (int l = load(u.state); l < least) {
      least = l;
      best = &u;
    }
  }
  if (best == nullptr) return nullptr;
  ++best->state->handed;
  link = best->loop;
  return best->state;
}

// A client accepted on a shared port goes to the engine with the fewest
// sessions. The descriptor closes with the task should that loop go before
// it runs; a post to a loop already gone leaves the client to this engine.
void take_or_hand_on(State_& p, int listener_fd, int fd, const sockaddr_storage& peer) {
  vc_loop_link_ptr link;
  State_* target = listener_users(p.shared, listener_fd) > 1 ? least_loaded_other(p, listener_fd, link) : nullptr;
  if (target == nullptr) {
    accept_one(p, fd, peer);
    return;
  }
  struct Client {
    explicit Client(int descriptor) : fd(descriptor) {}
    ~Client() {
      if (fd >= 0) ::close(fd);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    int fd;
  };
  auto client = std::make_shared<Client>(fd);
  bool posted = vc_loop_link_post(link.get(), [target, client, peer] {
    --target->handed;
    // A reload that turned the proxy off in the meantime closes the client
    // with the port.
    if (target->port.load() < 1) return;
    accept_one(*target, std::exchange(client->fd, -1), peer);
  });
  if (posted) return;
  --target->handed;
  accept_one(p, std::exchange(client->fd, -1), peer);
}

void on_accept(vc_io_watch_t* w, int32_t, int32_t, int32_t) {
  State_& p = *static_cast<State_*>(w->ctx);
  // On a port other engines serve too, one client a wake: the next one
  // wakes a loop that waits, or waits for this loop's next pass, so that
  // clients coming together spread over the loops.
  int left = listener_users(p.shared, w->fd) > 1 ? 1 : std::numeric_limits<int>::max();
  while (left-- > 0) {
    if (int limit = admitted(p); p.live >= limit) {
      // The rest wait in the listen queue until a session ends (or another
      // engine on the same port takes them).
      if (!p.accepting_paused) vc_logf(3, "[LOCALPROXY] all %d sessions busy — new clients wait", limit);
      set_accepting(p, false);
      return;
    }
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(w->fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    take_or_hand_on(p, w->fd, fd, peer);
  }
}

int session_limit_from_descriptors() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return kMaxSessions;
  rlim_t spare = rl.rlim_cur > kReservedDescriptors ? rl.rlim_cur - kReservedDescriptors : 0;
  rlim_t n = spare / 3;  // client, upstream, and room for what the upstream needs
  return static_cast<int>(std::clamp<rlim_t>(n, kMinSessions, kMaxSessions));
}

void register_listener(State_& p, Listener& l) {
  l.watch = vc_io_watch_t{&p, l.fd, {}, on_accept};
  if (loop_of(p) != nullptr) vc_loop_watch_shared_listener(loop_of(p), l.fd, &l.watch);
}

void close_listener(State_& p, Listener& l) {
  if (l.fd < 0) return;
  if (loop_of(p) != nullptr) vc_loop_unwatch_fd(loop_of(p), l.fd, VC_FILTER_READ);
  release_listener(p, l.fd);
  l.fd = -1;
}

int bind_missing(State_& p);

void on_retry(vc_io_watch_t* w, int32_t, int32_t, int32_t);

uintptr_t retry_ident(const State_& p) { return reinterpret_cast<uintptr_t>(&p.retry_watch); }

bool listener_missing(const State_& p) {
  return p.port.load() >= 1 && (p.loopback.fd < 0 || (p.allow_lan.load() && p.lan.fd < 0));
}

// A listener that could not be bound is tried again once a second until
// every listener the settings ask for exists.
void retry_while_missing(State_& p) {
  vc_loop_t* l = loop_of(p);
  bool missing = listener_missing(p);
  if (missing && !p.retrying && l != nullptr) {
    p.retry_watch = vc_io_watch_t{&p, -1, {}, on_retry};
    vc_loop_add_timer(l, retry_ident(p), 1000, &p.retry_watch);
    p.retrying = true;
  } else if (!missing && p.retrying) {
    if (l != nullptr) vc_loop_del_timer(l, retry_ident(p));
    p.retrying = false;
  }
}

void on_retry(vc_io_watch_t* w, int32_t, int32_t, int32_t) {
  State_& p = *static_cast<State_*>(w->ctx);
  if (listener_missing(p)) bind_missing(p);
  retry_while_missing(p);
}

void on_sweep(vc_io_watch_t* w, int32_t, int32_t, int32_t);

uintptr_t sweep_ident(const State_& p) { return reinterpret_cast<uintptr_t>(&p.sweep_watch); }

void stop(State_& p) {
  if (p.retrying) {
    if (vc_loop_t* l = loop_of(p)) vc_loop_del_timer(l, retry_ident(p));
    p.retrying = false;
  }
  if (p.sweeping) {
    if (vc_loop_t* l = loop_of(p)) vc_loop_del_timer(l, sweep_ident(p));
    p.sweeping = false;
  }
  if (p.loopback.fd < 0 && p.lan.fd < 0 && p.port.load() < 1) return;
  p.accepting_paused = false;  // nothing to resume: the listeners close
  for (int i = 0; i < static_cast<int>(p.sessions.size()); ++i) session_close(p, i);
  p.writer.reset();  // after every session let go of its channel
  close_listener(p, p.loopback);
  close_listener(p, p.lan);
  p.lan_addr = 0;
  p.accepting_paused = false;
  p.port.store(0);
  p.allow_lan.store(0);
  p.engine = nullptr;
}

void start_with(State_& p, vc_engine_t* e, int32_t port, int32_t allow_lan) {
  p.engine = e;
  p.port.store(port);
  p.allow_lan.store(allow_lan);
  p.accepting_paused = false;
  for (int i = 0; i < static_cast<int>(p.sessions.size()); ++i) session_close(p, i);
  p.writer.reset();  // it posts to the loop it was made for
  p.limit = session_limit_from_descriptors();
  p.sessions.clear();
  p.sessions.resize(static_cast<size_t>(p.limit));
  p.every_pass.clear();
  p.accepting_paused = false;
  bind_missing(p);
  retry_while_missing(p);
  if (vc_loop_t* l = loop_of(p); l != nullptr && !p.sweeping) {
    p.sweep_watch = vc_io_watch_t{&p, -1, {}, on_sweep};
    vc_loop_add_timer(l, sweep_ident(p), kSweepMs, &p.sweep_watch);
    p.sweeping = true;
  }
}

// Drives every live session with `wanted` (slots are taken lowest first, so
// the walk ends after the last live session).
template <class Wanted>
void drive_each(State_& p, Wanted wanted) {
  const std::vector<std::unique_ptr<Session>>& sessions = p.sessions;
  int left = p.live;
  for (int i = 0; i < static_cast<int>(sessions.size()) && left > 0; ++i) {
    if (!sessions[i]) continue;
    --left;
    if (wanted(*sessions[i])) drive(p, i, false);
  }
}

void on_sweep(vc_io_watch_t* w, int32_t, int32_t, int32_t) {
  drive_each(*static_cast<State_*>(w->ctx), [](const Session&) { return true; });
}

// On the loop: the settings in force now differ from those the proxy runs
// with, so it closes and opens again under them.
void apply_reload(vc_engine_t* e, State_& p) {
  vc_config_t* cfg = e->config.load();
  if (cfg == nullptr || (cfg->local_proxy_port == p.port.load() && cfg->local_proxy_allow_lan == p.allow_lan.load()))
    return;
  stop(p);
  if (cfg->local_proxy_port >= 1 && cfg->local_proxy_port <= 65535)
    start_with(p, e, cfg->local_proxy_port, cfg->local_proxy_allow_lan);
}

// Binds the listeners still missing; -1 while the loopback one is.
int bind_missing(State_& p) {
  int port = p.port.load();
  if (p.allow_lan.load() && p.lan.fd < 0) {
    uint32_t addr = lan_address_ipv4(p.engine);
    if (addr != 0) {
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &addr, text, sizeof text);
      int fd = acquire_listener(p, addr, port, p.logins);
      if (fd < 0) {
        vc_logf(3, "[LOCALPROXY] LAN bind %s:%d failed: %s (will retry)", text, port, strerror(errno));
      } else {
        p.lan.fd = fd;
        p.lan_addr = addr;
        register_listener(p, p.lan);
        vc_logf(2, "[LOCALPROXY] also listening on %s:%d (LAN)", text, port);
      }
    }
  }
  if (p.loopback.fd >= 0) return 0;
  int fd = acquire_listener(p, htonl(INADDR_LOOPBACK), port, p.logins);
  if (fd < 0) {
    vc_logf(4, "[LOCALPROXY] bind 127.0.0.1:%d failed: %s (will retry)", port, strerror(errno));
    return -1;
  }
  p.loopback.fd = fd;
  register_listener(p, p.loopback);
  vc_logf(2, "[LOCALPROXY] listening on 127.0.0.1:%d (HTTP+SOCKS5)", port);
  return 0;
}

}  // namespace

std::unique_ptr<LocalProxy, PartDeleter> make_local_proxy(ProcessServices& services) {
  return std::unique_ptr<LocalProxy, PartDeleter>(new State_(*services.local_proxy));
}
std::unique_ptr<LocalProxyShared, ServiceDeleter> make_local_proxy_shared() {
  return std::unique_ptr<LocalProxyShared, ServiceDeleter>(new LocalProxyShared);
}
void ServiceDeleter::operator()(LocalProxyShared* shared) const noexcept { delete shared; }
void PartDeleter::operator()(LocalProxy* proxy) const noexcept { delete proxy; }

int local_proxy_session_count(vc_engine_t* engine) {
  const State_* p = state_of(engine);
  return p != nullptr ? p->live.load() : 0;
}
int local_proxy_session_limit(vc_engine_t* engine) {
  const State_* p = state_of(engine);
  return p != nullptr ? p->limit : 0;
}
void local_proxy_set_timeouts(vc_services_t* services, const LocalProxyTimeouts& t) {
  LocalProxyShared& shared = *services->shared->local_proxy;
  std::lock_guard lock(shared.mutex);
  shared.timeouts = t;
}
void local_proxy_set_login_limits(vc_services_t* services, const localproxy::LoginThrottleLimits& limits) {
  LocalProxyShared& shared = *services->shared->local_proxy;
  std::lock_guard lock(shared.mutex);
  shared.logins = limits;
}

bool lan_peer_allowed(const sockaddr_storage& ss) { return localproxy::is_lan_scope(scope_of(ss)); }

}  // namespace vc

using namespace vc;

extern "C" int vc_local_proxy_listen(uint32_t addr_be, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = addr_be;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, kListenBacklog) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  return fd;
}

extern "C" void vc_local_proxy_start(vc_engine_t* e) {
  State_* p = state_of(e);
  if (p == nullptr) return;
  vc_config_t* cfg = e->config.load();
  if (cfg == nullptr || cfg->local_proxy_port < 1 || cfg->local_proxy_port > 65535) return;
  start_with(*p, e, cfg->local_proxy_port, cfg->local_proxy_allow_lan);
}

extern "C" void vc_local_proxy_stop(vc_engine_t* e) {
  if (State_* p = state_of(e)) stop(*p);
}

extern "C" void vc_local_proxy_reload_notice(vc_engine_t* e) {
  State_* p = state_of(e);
  vc_config_t* cfg = p != nullptr ? e->config.load() : nullptr;
  if (cfg == nullptr) return;
  int old_port = p->port.load(), old_lan = p->allow_lan.load();
  if (cfg->local_proxy_port != old_port || cfg->local_proxy_allow_lan != old_lan) {
    vc_logf(2, "[LOCALPROXY] settings changed on reload: port %d->%d allowLAN %d->%d", old_port, cfg->local_proxy_port,
            old_lan, cfg->local_proxy_allow_lan);
    engine_post(e, [e, p] { apply_reload(e, *p); });
  }
}

extern "C" void vc_local_proxy_tick(vc_engine_t* engine) {
  State_* state = state_of(engine);
  if (state == nullptr) return;
  State_& p = *state;
  if (p.every_pass.empty()) return;
  // Closing a session takes it off the list; the walk goes over a copy.
  p.walking.assign(p.every_pass.begin(), p.every_pass.end());
  for (int i : p.walking) drive(p, i, false);
}

extern "C" void vc_local_proxy_resume_waiting(vc_engine_t* engine) {
  if (State_* p = state_of(engine))
    drive_each(*p, [](const Session& s) { return s.state == kWaitingName; });
}
