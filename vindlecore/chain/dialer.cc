#include "chain/dialer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "chain/chain.h"
#include "common/engine_record.h"
#include "common/log.h"
#include "common/random.h"
#include "common/socket_buffers.h"
#include "dns/name_cache.h"
#include "dns/tun_dns.h"
#include "loop/loop.h"
#include "support/text.h"

namespace vc {
namespace {

// ---- resolver thread -------------------------------------------------------

struct Asker {
  vc_loop_link_ptr loop;
  vc_engine_t* engine = nullptr;  // used only by tasks its loop runs
};

struct Answer {
  bool settled = false;
  bool has_v4 = false, has_v6 = false;
  sockaddr_storage v4{}, v6{};
  uint64_t expires_ms = 0;
  // The engines that asked while the name was being resolved: the answer
  // posts to each of them the retry of its flows that wait for a name.
  std::vector<Asker> waiting;
};

bool system_resolve(const std::string& name, bool allow_v6, sockaddr_storage& v4, sockaddr_storage& v6, bool& has_v4,
                    bool& has_v6) {
  struct addrinfo hints{};
  hints.ai_family = allow_v6 ? AF_UNSPEC : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
  for (auto* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && !has_v4 && ai->ai_addrlen <= sizeof v4) {
      memcpy(&v4, ai->ai_addr, ai->ai_addrlen);
      has_v4 = true;
    } else if (ai->ai_family == AF_INET6 && !has_v6 && ai->ai_addrlen <= sizeof v6) {
      memcpy(&v6, ai->ai_addr, ai->ai_addrlen);
      has_v6 = true;
    }
  }
  freeaddrinfo(res);
  return has_v4 || has_v6;
}

// The resolver of one services object. Its thread holds it too, so that it
// ends after its lookup in progress once the services are gone.
struct Resolver : std::enable_shared_from_this<Resolver> {
  std::mutex mu;
  std::condition_variable cv;
  std::condition_variable idle_cv;
  std::deque<std::string> queue;
  std::unordered_map<std::string, Answer> cache;
  bool started = false;
  bool stopping = false;
  int busy = 0;
  std::atomic<ResolveFn> backend{&system_resolve};
  SharedLogSink log;  // the services' sink: this thread's lines

  static std::string key(const std::string& name, bool allow_v6) { return (allow_v6 ? "6:" : "4:") + name; }

  void run() {
    LogScope scope(log.get());
    std::unique_lock lock(mu);
    while (true) {
      cv.wait(lock, [&] { return stopping || !queue.empty(); });
      if (stopping) return;
      std::string k = queue.front();
      queue.pop_front();
      ++busy;
      lock.unlock();
      Answer a;
      bool ok = backend.load()(k.substr(2), k[0] == '6', a.v4, a.v6, a.has_v4, a.has_v6);
      vc_logf(1, "[RESOLVE] %s (%s): %s", k.c_str() + 2, k[0] == '6' ? "IPv4 and IPv6" : "IPv4",
              ok ? "answered" : "no address");
      a.settled = true;
      a.expires_ms = sys_now() + (ok ? 60000 : 5000);
      lock.lock();
      std::vector<Asker> waiting;
      if (auto it = cache.find(k); it != cache.end()) waiting.swap(it->second.waiting);
      cache[k] = a;
      --busy;
      if (queue.empty() && busy == 0) idle_cv.notify_all();
      lock.unlock();
      for (const Asker& asker : waiting)
        vc_loop_link_post(asker.loop.get(), [engine = asker.engine] { engine_resume_deferred(engine); });
      lock.lock();
    }
  }

  // The answer when settled and fresh; otherwise queues the name once, and
  // the answer posts to the asker's loop (none: nothing to tell).
  bool lookup(const std::string& name, bool allow_v6, Answer& out, Asker asker) {
    std::string k = key(name, allow_v6);
    std::lock_guard lock(mu);
    auto it = cache.find(k);
    auto wait = [&](Answer& pending) {
      if (asker.loop == nullptr) return;
      for (const Asker& a : pending.waiting)
        if (a.loop == asker.loop) return;
      pending.waiting.push_back(std::move(asker));
    };
    if (it != cache.end()) {
      if (!it->second.settled) {
        wait(it->second);
        return false;
      }
      if (it->second.expires_ms > sys_now()) {
        out = it->second;
        out.waiting.clear();
        return true;
      }
    }
    Answer& pending = cache[k];
    pending = Answer{};
    wait(pending);
    queue.push_back(k);
    if (!started) {
      started = true;
      std::thread([self = shared_from_this()] { self->run(); }).detach();
    }
    cv.notify_one();
    return false;
  }
};

void stop(Resolver& r) {
  std::lock_guard lock(r.mu);
  r.stopping = true;
  r.cv.notify_all();
}

}  // namespace

struct ResolverService {
  std::shared_ptr<Resolver> core{std::make_shared<Resolver>()};
  explicit ResolverService(SharedLogSink log) { core->log = std::move(log); }
  ~ResolverService() { stop(*core); }
  ResolverService(const ResolverService&) = delete;
  ResolverService& operator=(const ResolverService&) = delete;
};

namespace {

// The resolver of the engine's services; the loop's engine's for a caller
// that names none; null off every engine's thread.
Resolver* resolver_for(vc_engine_t* engine) {
  if (engine == nullptr) engine = current_engine();
  return engine != nullptr ? engine->services->resolver->core.get() : nullptr;
}
Resolver& resolver_of(vc_services_t* services) { return *services->shared->resolver->core; }

// ---- helpers ---------------------------------------------------------------

void set_port(sockaddr_storage& ss, uint16_t port) {
  if (ss.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(ss).sin_port = htons(port);
  else reinterpret_cast<sockaddr_in6&>(ss).sin6_port = htons(port);
}

// Fills out with an address of the family (AF_INET: 4 bytes, AF_INET6: 16)
// and the port; its length.
socklen_t set_address(sockaddr_storage& out, int family, const void* bytes, uint16_t port) {
  memset(&out, 0, sizeof out);
  out.ss_family = static_cast<sa_family_t>(family);
  if (family == AF_INET) memcpy(&reinterpret_cast<sockaddr_in&>(out).sin_addr, bytes, 4);
  else memcpy(&reinterpret_cast<sockaddr_in6&>(out).sin6_addr, bytes, 16);
  set_port(out, port);
  return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

bool literal(const char* text, uint16_t port, sockaddr_storage& out, socklen_t& len, int& family) {
  uint8_t bytes[16];
  if (inet_pton(AF_INET, text, bytes) == 1) family = AF_INET;
  else if (inet_pton(AF_INET6, text, bytes) == 1) family = AF_INET6;
  else return false;
  len = set_address(out, family, bytes, port);
  return true;
}

void warn_mark_refused(uint32_t mark) {
  vc_logf(3, "[SOCK] SO_MARK(0x%x) failed errno=%d %s (sockets may loop through the tunnel)", mark, errno,
          strerror(errno));
}

// The engine's mark (null: none); the refusal is logged once per engine.
void apply_bypass_mark(int fd, DialOptions* dial) {
  uint32_t mark = dial != nullptr ? dial->bypass_mark.load(std::memory_order_relaxed) : 0;
  if (mark == 0) return;
  if (setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0 && !dial->mark_warned.exchange(true))
    warn_mark_refused(mark);
}

DialOptions* dial_options(vc_engine_t* engine) { return engine != nullptr ? &engine->dial : nullptr; }

void set_nonblocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// Non-blocking connect; with Fast Open the first write rides in the SYN.
int start_connect(int fd, const sockaddr_storage& addr, socklen_t len, bool stream, bool fast_open) {
  if (stream && fast_open) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_FASTOPEN_CONNECT, &one, sizeof one);
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0 || errno == EINPROGRESS) return 0;
  return errno != 0 ? errno : EIO;
}

}  // namespace

std::unique_ptr<ResolverService, ServiceDeleter> make_resolver(SharedLogSink log) {
  return std::unique_ptr<ResolverService, ServiceDeleter>(new ResolverService(std::move(log)));
}
void ServiceDeleter::operator()(ResolverService* resolver) const noexcept { delete resolver; }

void resolver_clear_cache(vc_services_t* services) {
  Resolver& r = resolver_of(services);
  std::lock_guard lock(r.mu);
  for (auto it = r.cache.begin(); it != r.cache.end();) it = it->second.settled ? r.cache.erase(it) : std::next(it);
}
void mark_bypass(vc_engine_t* engine, int fd) { apply_bypass_mark(fd, dial_options(engine)); }
void mark_socket(int fd, uint32_t mark) {
  if (mark != 0 && setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) warn_mark_refused(mark);
}
void resolver_set_backend(vc_services_t* services, ResolveFn fn) {
  resolver_of(services).backend.store(fn != nullptr ? fn : &system_resolve);
}
void resolver_wait_idle(vc_services_t* services) {
  Resolver& r = resolver_of(services);
  std::unique_lock lock(r.mu);
  r.idle_cv.wait_for(lock, std::chrono::seconds(10), [&r] { return r.queue.empty() && r.busy == 0; });
}

}  // namespace vc

using namespace vc;

extern "C" void vc_engine_set_bypass_mark(vc_engine_t* engine, uint32_t mark) {
  if (engine != nullptr) engine->dial.bypass_mark.store(mark);
}
extern "C" uint32_t vc_engine_bypass_mark(vc_engine_t* engine) {
  return engine != nullptr ? engine->dial.bypass_mark.load() : 0;
}

extern "C" void vc_reach_gate_clear(vc_engine_t* engine) {
  if (engine == nullptr) return;
  engine->dial.gate_deadline.store(0);
  engine->dial.gate_logged.store(false);
}

extern "C" const char* vc_hosts_lookup(const vc_config_t* cfg, const char* name) {
  if (cfg == nullptr || name == nullptr) return nullptr;
  size_t nl = strlen(name);
  for (const auto& h : cfg->hosts) {
    const char* d = h.domain.c_str();
    if (d[0] == '*' && d[1] == '.') {
      const char* rest = d + 2;
      size_t rl = strlen(rest);
      if (strcasecmp(name, rest) == 0) return h.address.c_str();
      if (nl > rl + 1 && name[nl - rl - 1] == '.' && strcasecmp(name + nl - rl, rest) == 0) return h.address.c_str();
    } else if (strcasecmp(name, d) == 0) {
      return h.address.c_str();
    }
  }
  return nullptr;
}

extern "C" int vc_resolve_target(vc_engine_t* engine, const char* name, uint16_t port, int socktype, struct sockaddr_storage* out,
                                 socklen_t* out_len, int* out_family, int use_caches, int may_defer,
                                 const char* tag) {
  if (name == nullptr || name[0] == '\0' || out == nullptr || out_len == nullptr || out_family == nullptr) return -1;
  (void)socktype;
  if (tag == nullptr) tag = "SOCK";
  if (literal(name, port, *out, *out_len, *out_family)) return 0;

  const vc_config_t* cfg = engine != nullptr ? engine->config.load() : nullptr;
  if (const char* mapped = vc_hosts_lookup(cfg, name); mapped != nullptr && mapped[0] != '\0') {
    if (literal(mapped, port, *out, *out_len, *out_family)) {
      vc_logf(2, "[%s] hosts %s -> %s", tag, name, mapped);
      return 0;
    }
  }
  bool allow_v6 = true;
  if (engine != nullptr) {
    bool available = engine->ipv6_available.load() != 0;
    allow_v6 = cfg != nullptr ? (cfg->ipv6 != 0 && available) : available;
  }
  bool prefer_v6 = allow_v6 && cfg != nullptr && cfg->prefer_ipv6 != 0;

  std::string lower = vindle::ascii::toLower(name);
  auto use = [&](const sockaddr_storage& ss) {
    *out = ss;
    *out_len = ss.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    *out_family = ss.ss_family;
    set_port(*out, port);
    return 0;
  };
  // Answers the host pushed (real-IP prefetch of tunnel DNS) come first.
  uint32_t cached4 = 0;
  sockaddr_storage cached{};
  bool has4 = vc_dns_cache_get_a(name_cache_of(engine), name, &cached4) && cached4 != 0;
  uint8_t cached6[16];
  bool has6 = allow_v6 && vc_dns_cache_get_aaaa(name_cache_of(engine), name, cached6);
  if (has6 && (prefer_v6 || !has4)) {
    set_address(cached, AF_INET6, cached6, port);
    return use(cached);
  }
  if (has4) {
    set_address(cached, AF_INET, &cached4, port);
    return use(cached);
  }
  // With an encrypted resolver chosen (the host's smart DNS), names are the
  // host's to resolve: the engine's own lookup would go out in clear text.
  // A name the host has answered without an address is refused at once.
  if (engine != nullptr && engine->smart_dns_cb.load() != nullptr) {
    if (vc_dns_cache_is_settled(name_cache_of(engine), lower.c_str())) {
      vc_logf(3, "[%s] %s: the encrypted resolver has no address for it — refused", tag, name);
      return -1;
    }
    if (may_defer && vc_dns_ask_host(engine, lower.c_str())) return VC_DIAL_RESOLVING;
  }
  vc_engine_t* owner = engine != nullptr ? engine : current_engine();
  Resolver* r = resolver_for(owner);
  if (r != nullptr && (use_caches || may_defer)) {
    Answer a;
    vc_loop_t* loop = owner->loop;
    Asker asker;
    if (vc_loop_on_its_thread(loop)) asker = Asker{vc_loop_link_of(loop), owner};
    if (r->lookup(lower, allow_v6, a, std::move(asker))) {
      if (prefer_v6 && a.has_v6) return use(a.v6);
      if (a.has_v4) return use(a.v4);
      if (allow_v6 && a.has_v6) return use(a.v6);
      vc_logf(4, "[%s] resolve failed for %s", tag, name);
      return -1;
    }
    if (may_defer) return VC_DIAL_RESOLVING;
  }
  // Blocking resolution: only for callers off the loop thread.
  Answer a;
  ResolveFn backend = r != nullptr ? r->backend.load() : &system_resolve;
  if (!backend(lower, allow_v6, a.v4, a.v6, a.has_v4, a.has_v6)) {
    vc_logf(4, "[%s] resolve failed for %s", tag, name);
    return -1;
  }
  if (prefer_v6 && a.has_v6) return use(a.v6);
  if (a.has_v4) return use(a.v4);
  if (a.has_v6) return use(a.v6);
  vc_logf(4, "[%s] no usable address for %s", tag, name);
  return -1;
}

extern "C" int vc_dial_direct(vc_engine_t* engine, const vc_target_t* t, int may_defer) {
  if (t == nullptr) return -1;
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = 0;
  bool dgram = t->datagram != 0;
  if (t->addr_type == VC_ADDR_IPV4 || t->addr_type == VC_ADDR_IPV6) {
    family = t->addr_type == VC_ADDR_IPV4 ? AF_INET : AF_INET6;
    len = set_address(addr, family, t->addr, t->port);
  } else if (t->addr_type == VC_ADDR_DOMAIN) {
    int r = vc_resolve_target(engine, reinterpret_cast<const char*>(t->addr), t->port, dgram ? SOCK_DGRAM : SOCK_STREAM,
                              &addr, &len, &family, dgram ? 0 : 1, may_defer, "DIRECT");
    if (r == VC_DIAL_RESOLVING) return VC_DIAL_RESOLVING;
    if (r != 0) return -1;
  } else {
    return -1;
  }
  int fd = ::socket(family, (dgram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  apply_bypass_mark(fd, dial_options(engine));
  if (dgram) {
    // Datagram sockets only. A stream socket keeps the kernel's own sizing: a
    // size set here would pin both buffers and stop the receive window from
    // growing with the transfer (autotuning lets it reach tcp_rmem's ceiling,
    // megabytes, where a fixed 512 KiB held a fast download back).
    // The privileged helper may go past the system's limit (net.core.rmem_max,
    // a few hundred KiB by default): a datagram peer's burst that arrives while
    // the loop is busy would otherwise be dropped, and a TCP carried inside it
    // backs off for seconds at a time.
    vc::grow_socket_buffers(fd, 524288, true);
  } else {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  const vc_config_t* cfg = engine != nullptr ? engine->config.load() : nullptr;
  int err = start_connect(fd, addr, len, !dgram, cfg != nullptr && cfg->tcp_fast_open != 0);
  if (err != 0) {
    ::close(fd);
    return -1;
  }
  vc_logf(0, "[DIRECT] connect %s:%d fd=%d", t->host, t->port, fd);
  return fd;
}

namespace {

void list_interfaces_once(DialOptions& dial, int family, socklen_t len) {
  if (dial.diag_logged.exchange(true)) return;
  vc_logf(4, "[SOCK-DIAG] dialing family=%d addrlen=%u; enumerating interfaces:", family, static_cast<unsigned>(len));
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    vc_logf(4, "[SOCK-DIAG] getifaddrs failed errno=%d", errno);
    return;
  }
  for (auto* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
    char text[INET6_ADDRSTRLEN] = "?";
    const void* a = i->ifa_addr->sa_family == AF_INET
                        ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr)
                        : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr);
    inet_ntop(i->ifa_addr->sa_family, a, text, sizeof text);
    vc_logf(4, "[SOCK-DIAG] if=%s fam=%s up=%d addr=%s", i->ifa_name != nullptr ? i->ifa_name : "?",
            i->ifa_addr->sa_family == AF_INET ? "v4" : "v6", (i->ifa_flags & IFF_UP) ? 1 : 0, text);
  }
  freeifaddrs(list);
}
}  // namespace

extern "C" int create_outbound_socket(vc_engine_t* engine, const vc_outbound_t* o) {
  if (o == nullptr) return -1;
  DialOptions* dial = dial_options(engine);
  uint64_t now = sys_now();
  uint64_t deadline = dial != nullptr ? dial->gate_deadline.load() : 0;
  if (deadline != 0 && deadline > now) {
    if (!dial->gate_logged.exchange(true))
      vc_logf(3, "[SOCK] path unsatisfied — suppressing new dials for ~%ums (reachability gate)",
              static_cast<unsigned>(deadline - now));
    return -1;
  }
  if (deadline != 0) {
    dial->gate_deadline.store(now + 1000);
    dial->gate_logged.store(false);
  }
  bool dgram = vc_outbound_is_udp(o) != 0;
  uint16_t port = o->port;
  if (o->port_range_first != 0 && o->port_range_first <= o->port_range_last) {
    port = static_cast<uint16_t>(o->port_range_first +
                                 vc::random_below(uint32_t{o->port_range_last} - o->port_range_first + 1));
    vc_logf(2, "[SOCK] port-range %u-%u -> dialing %s:%u", o->port_range_first, o->port_range_last, o->server.c_str(),
            port);
  }
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = 0;
  int r = vc_resolve_target(engine, o->server.c_str(), port, dgram ? SOCK_DGRAM : SOCK_STREAM, &addr, &len, &family, 1,
                            1, "SOCK");
  if (r == VC_DIAL_RESOLVING) return VC_DIAL_RESOLVING;
  if (r != 0) {
    vc_logf(4, "[SOCK] resolve failed for %s:%d", o->server.c_str(), port);
    return -1;
  }
  int fd = -1;
  if (dgram && o->kind == VC_OUT_WIREGUARD) {
    fd = engine != nullptr ? engine->dial.wireguard_socket.exchange(-1) : -1;
    if (fd >= 0) {
      sockaddr_storage local{};
      socklen_t ll = sizeof local;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) == 0 && local.ss_family == AF_INET6 &&
          family == AF_INET) {
        sockaddr_in v4 = reinterpret_cast<sockaddr_in&>(addr);
        auto& v6 = reinterpret_cast<sockaddr_in6&>(addr);
        memset(&addr, 0, sizeof addr);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = v4.sin_port;
        v6.sin6_addr.s6_addr[10] = 0xff;
        v6.sin6_addr.s6_addr[11] = 0xff;
        memcpy(&v6.sin6_addr.s6_addr[12], &v4.sin_addr, 4);
        len = sizeof v6;
        family = AF_INET6;
      }
      vc_logf(2, "[SOCK] WireGuard using the auth socket fd=%d for %s:%d", fd, o->server.c_str(), port);
      vc::grow_socket_buffers(fd, 4194304, true);
    }
  }
  bool adopted = fd >= 0;
  if (fd < 0) {
    fd = ::socket(family, (dgram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      vc_logf(4, "[SOCK] socket() failed for %s:%d errno=%d %s", o->server.c_str(), port, errno, strerror(errno));
      return -1;
    }
    if (dgram) vc::grow_socket_buffers(fd, 4194304, true);
  }
  apply_bypass_mark(fd, dial);
  if (!o->interface_name.empty()) {
    unsigned idx = if_nametoindex(o->interface_name.c_str());
    int v = static_cast<int>(idx);
    if (idx != 0 && setsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &v, sizeof v) == 0) {
      vc_logf(2, "[SOCK] interface-name: bound proxy socket to %s (if=%u, %s)", o->interface_name.c_str(), idx,
              family == AF_INET ? "v4" : "v6");
    } else {
      vc_logf(3, "[SOCK] invalid network interface name %s for %s:%d (if=%u errno=%d)", o->interface_name.c_str(),
              o->server.c_str(), port, idx, errno);
    }
  } else if (engine != nullptr && engine->dns_ifindex.load() != 0) {
    int v = static_cast<int>(engine->dns_ifindex.load());
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &v, sizeof v) == 0)
      vc_logf(1, "[SOCK] bound proxy socket to phys if=%u (%s)", static_cast<unsigned>(v), family == AF_INET ? "v4" : "v6");
    else
      vc_logf(3, "[SOCK] SO_BINDTOIFINDEX(%u) failed for %s:%d errno=%d %s (continuing unbound)",
              static_cast<unsigned>(v), o->server.c_str(), port, errno, strerror(errno));
  }
  if (!dgram) {
    int one = 1, idle = 60, intvl = 15, cnt = 4;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
  }
  if (adopted) set_nonblocking(fd);
  const vc_config_t* cfg = engine != nullptr ? engine->config.load() : nullptr;
  int err = start_connect(fd, addr, len, !dgram, cfg != nullptr && cfg->tcp_fast_open != 0);
  if (err == 0) {
    if (dial != nullptr && dial->gate_deadline.exchange(0) != 0)
      vc_log(1, "[SOCK] path satisfied again — reachability gate cleared");
    vc_logf(1, "[SOCK] connect %s:%d (%s) fd=%d", o->server.c_str(), port, dgram ? "udp" : "tcp", fd);
    return fd;
  }
  vc_logf(4, "[SOCK] connect %s:%d failed errno=%d %s — closing fd=%d", o->server.c_str(), port, err, strerror(err),
          fd);
  if (dial != nullptr) {
    if (err == ENETDOWN || err == ENETUNREACH || err == EHOSTUNREACH) {
      dial->gate_deadline.store(sys_now() + 1000);
      dial->gate_logged.store(false);
    } else {
      dial->gate_deadline.store(0);
    }
    if (err == EHOSTUNREACH || err == ENETUNREACH) list_interfaces_once(*dial, family, len);
  }
  ::close(fd);
  return -1;
}
