// The group prober: for each url-test, fallback and load-balance group it
// drives one cycle of small HTTP requests (one per member, each through that
// member's own outbound chain), stores the member latencies in the group and
// lets a url-test group move to its fastest member. On an engine's loop it
// runs from its own timer (four times a second between cycles, every 20 ms
// during one, as polled flows are) and from its members' sockets.
#include <ctype.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "chain/chain.h"
#include "common/log.h"
#include "engine/engine_state.h"
#include "engine/pending_parts.h"
#include "probe/probe.h"
#include "route/policy.h"
#include "transport/tls.h"

namespace {

constexpr int kSlots = 16;
constexpr uint32_t kMemberTimeoutMs = 5000;
constexpr int32_t kDefaultIntervalMs = 60000;
constexpr int32_t kFailed = -2;
constexpr uint32_t kLookMs = 250;
// During a cycle: chains that hold bytes of their own (TLS, shared sessions)
// are driven this often besides their sockets' readiness.
constexpr int32_t kCyclePollMs = 20;

struct MemberProbe {
  vc_stream_t* stream = nullptr;
  uint32_t start_ms = 0;
  uint32_t active = 0;
  uint32_t written = 0;
  uint32_t received = 0;
  char response[64] = {};
  // The chain waits for its server's name; the build is repeated each tick.
  uint32_t build_pending = 0;
  // The chain's socket as the loop watches it (bit 1 read, bit 2 write).
  int fd = -1;
  uint32_t watched = 0;
  vc_loop_t* loop = nullptr;
  vc_io_watch_t watch{};
};

// A group's probe cycle, found by the group's whole name.
struct ProbeSlot {
  uint32_t in_use = 0;
  uint32_t seen = 0;
  std::string name;
  uint32_t next_probe_ms = 0;
  uint32_t in_progress = 0;
  char request[300] = {};
  uint32_t request_len = 0;
  vc_target_t target{};
  uint32_t secure = 0;
  MemberProbe members[VC_GROUP_MAX_MEMBERS];
  // What tells the group apart, for the configuration with this serial.
  std::string key;
  uint64_t keyed_serial = 0;
  // The shared results this engine probes the group for (empty: none).
  std::string probing;
  // While another engine probes it: when to take its results next, and the
  // last of its cycles taken.
  uint32_t next_look_ms = 0;
  uint64_t taken = 0;
};

uint32_t now_ms() { return static_cast<uint32_t>(sys_now()); }

void set_member_watch(MemberProbe& p, uint32_t wanted) {
  if (p.loop == nullptr || p.fd < 0 || wanted == p.watched) return;
  if ((wanted & 1) != (p.watched & 1)) {
    if (wanted & 1) vc_loop_watch_fd(p.loop, p.fd, VC_FILTER_READ, &p.watch);
    else vc_loop_unwatch_fd(p.loop, p.fd, VC_FILTER_READ);
  }
  if ((wanted & 2) != (p.watched & 2)) {
    if (wanted & 2) vc_loop_watch_fd(p.loop, p.fd, VC_FILTER_WRITE, &p.watch);
    else vc_loop_unwatch_fd(p.loop, p.fd, VC_FILTER_WRITE);
  }
  p.watched = wanted;
}

void clear_probe(MemberProbe& p) {
  set_member_watch(p, 0);
  if (p.stream != nullptr) p.stream->close(p.stream);
  p = MemberProbe{};
}

void on_member_io(vc_io_watch_t* w, int32_t, int32_t, int32_t) {
  vc_group_prober_tick(static_cast<vc_engine_t*>(w->ctx));
}

// On the engine's loop, the member's socket drives it: readable for the
// answer, writable while the request is not out.
void watch_member(vc_engine_t* e, MemberProbe& p, int fd, uint32_t request_len) {
  if (p.stream == nullptr || fd < 0 || e->loop == nullptr || !vc_loop_on_its_thread(e->loop)) return;
  if (p.fd != fd) {
    set_member_watch(p, 0);
    p.fd = fd;
    p.loop = e->loop;
    p.watch = vc_io_watch_t{e, fd, {}, on_member_io};
  }
  set_member_watch(p, 1u | (p.written < request_len ? 2u : 0u));
}

void stop_probing(const void* prober, const std::string* key);

void free_slot(ProbeSlot& s, const void* prober) {
  for (auto& m : s.members) clear_probe(m);
  if (!s.probing.empty()) stop_probing(prober, &s.probing);
  s = ProbeSlot{};
}

// A new slot is due at once (a zero deadline would read as far in the future
// once the millisecond clock passes 2^31).
ProbeSlot* slot_for(ProbeSlot (&slots)[kSlots], const char* name, uint32_t now) {
  for (auto& s : slots)
    if (s.in_use && s.name == name) return &s;
  for (auto& s : slots) {
    if (s.in_use) continue;
    s = ProbeSlot{};
    s.name = name;
    s.in_use = 1;
    s.next_probe_ms = now;
    s.next_look_ms = now;
    return &s;
  }
  return nullptr;
}

bool probed_type(int type) {
  return type == VC_GROUP_URL_TEST || type == VC_GROUP_FALLBACK || type == VC_GROUP_LOAD_BALANCE;
}

// Probe results shared by the engines of one services object. The engines that
// serve the queues of one TUN device (or the loops of `serve`) run one
// configuration, and each group has to use the same member on all of them:
// the first engine to probe a group (the same name, type, members and test
// URL) probes it for every engine, the others take its latencies and its
// pick. When that engine stops or drops the group, the next to look probes.
struct SharedResult {
  std::string key;
  const void* prober = nullptr;  // the probing engine's GroupProbes
  uint64_t published = 0;  // the cycle published last (0: none yet)
  int32_t selected = 0;
  int32_t latency[VC_GROUP_MAX_MEMBERS] = {};
};
}  // namespace

struct vc::ProbeResults {
  std::mutex mutex;
  std::vector<SharedResult> groups;
  uint64_t cycles = 0;  // numbers every cycle published, whichever group's
};

namespace {
// The results the prober (an engine's GroupProbes) shares.
vc::ProbeResults& results_of(const void* prober);

const vc_outbound_t* probe_outbound(const vc_config_t* cfg, const char* member);

// What tells the group apart, its members' servers included (engines with
// other configurations may give a member's name to another server).
std::string result_key(const vc_config_t* cfg, const vc_policy_group_t& g) {
  std::string key = g.name;
  key += '\n';
  key += std::to_string(g.type);
  key += '\n';
  key += g.test_url;
  for (int k = 0; k < g.member_count; ++k) {
    key += '\n';
    key += g.members[k];
    if (const vc_outbound_t* o = probe_outbound(cfg, g.members[k].c_str())) {
      key += ' ';
      key += std::to_string(static_cast<int>(o->kind));
      key += ' ';
      key += o->server;
      key += ':';
      key += std::to_string(o->port);
    }
  }
  return key;
}

// Whether `prober` probes the group: it does when nobody else does yet. A
// follower's group takes each cycle the prober publishes once (a pick a
// reload gave both stays until the next cycle). `taken` is the cycle the
// follower took last.
bool probes_group(const void* prober, vc_policy_group_t& g, const std::string& key, uint64_t& taken) {
  vc::ProbeResults& all = results_of(prober);
  std::lock_guard lock(all.mutex);
  for (SharedResult& r : all.groups) {
    if (r.key != key) continue;
    if (r.prober == prober) return true;
    if (r.published != 0 && r.published != taken) {
      taken = r.published;
      for (int k = 0; k < g.member_count; ++k) vc::group_set_latency(&g, k, r.latency[k]);
      if (g.type == VC_GROUP_URL_TEST) vc::group_set_selected(&g, r.selected);
    }
    return false;
  }
  SharedResult mine;
  mine.key = key;
  mine.prober = prober;
  all.groups.push_back(std::move(mine));
  return true;
}

// The prober's results at the end of its cycle, for the other engines.
void publish(const void* prober, const ProbeSlot& s, const vc_policy_group_t& g) {
  vc::ProbeResults& all = results_of(prober);
  std::lock_guard lock(all.mutex);
  for (SharedResult& r : all.groups) {
    if (r.key != s.probing || r.prober != prober) continue;
    r.published = ++all.cycles;
    r.selected = vc::group_selected(&g);
    for (int k = 0; k < g.member_count; ++k) r.latency[k] = vc::group_latency(&g, k);
    return;
  }
}

// The prober no longer probes these groups (all of them when `key` is null).
void stop_probing(const void* prober, const std::string* key) {
  vc::ProbeResults& all = results_of(prober);
  std::lock_guard lock(all.mutex);
  std::erase_if(all.groups,
                [&](const SharedResult& r) { return r.prober == prober && (key == nullptr || r.key == *key); });
}

// The member's chain to the test endpoint, wrapped in TLS for an https test
// URL. Null with *pending set while the chain waits for a name.
vc_stream_t* build_probe_chain(vc_engine_t* e, const ProbeSlot& s, const vc_outbound_t* o, bool* pending,
                               int* socket) {
  *pending = false;
  int fd = -1;
  vc_stream_t* chain = vc_chain_build(e, o, &s.target, &fd);
  *socket = fd;
  if (chain == nullptr) {
    *pending = fd == VC_DIAL_RESOLVING;
    return nullptr;
  }
  if (!s.secure) return chain;
  const char* host = reinterpret_cast<const char*>(s.target.addr);
  vc_stream_t* tls = vc_tls_new_over_in(e->services->tls_contexts.get(), chain, host, "http/1.1", 0);
  if (tls == nullptr) {
    chain->close(chain);
    vc_logf(3, "[GROUP] %s: cannot start TLS for the test URL", s.name.c_str());
  }
  return tls;
}

// The outbound a member is probed through: an existing, non-direct outbound
// with a server; null for direct members and names that match nothing.
const vc_outbound_t* probe_outbound(const vc_config_t* cfg, const char* member) {
  const vc_outbound_t* o = vc_config_find_outbound(cfg, member);
  if (o == nullptr || o->kind == VC_OUT_DIRECT || o->server.empty()) return nullptr;
  return o;
}

void start_cycle(vc_engine_t* e, ProbeSlot& s, vc_policy_group_t& g, const vc_config_t* cfg, uint32_t now) {
  s.in_progress = 1;
  vc::probe::TestEndpoint ep = vc::probe::parse_test_url(g.test_url.c_str());
  memset(&s.target, 0, sizeof s.target);
  s.target.addr_type = VC_ADDR_DOMAIN;
  vc::copy_text(reinterpret_cast<char*>(s.target.addr), sizeof s.target.addr, ep.host);
  vc::copy_text(s.target.host, ep.host);
  s.target.port = ep.port;
  s.secure = ep.secure ? 1 : 0;
  int n = snprintf(s.request, sizeof s.request,
                   "HEAD %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: curl/7.64.1\r\nAccept: */*\r\n\r\n", ep.path, ep.host);
  s.request_len = n > 0 && static_cast<size_t>(n) < sizeof s.request ? static_cast<uint32_t>(n) : 0;
  for (int k = 0; k < g.member_count; ++k) {
    MemberProbe& p = s.members[k];
    clear_probe(p);
    const vc_outbound_t* o = probe_outbound(cfg, g.members[k].c_str());
    if (o == nullptr) {
      vc::group_set_latency(&g, k, 0);
      continue;
    }
    bool pending = false;
    int fd = -1;
    p.stream = build_probe_chain(e, s, o, &pending, &fd);
    if (p.stream != nullptr || pending) {
      p.start_ms = now;
      p.active = 1;
      p.build_pending = pending ? 1 : 0;
      watch_member(e, p, fd, s.request_len);
    } else {
      vc::group_set_latency(&g, k, kFailed);
    }
  }
  vc_logf(1, "[GROUP] %s probing %d members via %s:%u%s", g.name.c_str(), g.member_count, ep.host, ep.port,
          s.request_len == 0 ? " (no request)" : "");
}

// One pass of one member's probe; true while it is still waiting.
bool drive_member(vc_engine_t* e, ProbeSlot& s, vc_policy_group_t& g, const vc_config_t* cfg, int k,
                  uint32_t now) {
  MemberProbe& p = s.members[k];
  auto finish = [&](int32_t latency) {
    vc::group_set_latency(&g, k, latency);
    if (latency > 0) vc_logf(1, "[GROUP] %s member %s: %dms", g.name.c_str(), g.members[k].c_str(), latency);
    else vc_logf(1, "[GROUP] %s member %s: failed", g.name.c_str(), g.members[k].c_str());
    clear_probe(p);
    return false;
  };
  bool timed_out = static_cast<int32_t>(now - p.start_ms) >= static_cast<int32_t>(kMemberTimeoutMs);
  if (p.stream == nullptr) {
    if (!p.build_pending) {
      clear_probe(p);
      return false;
    }
    const vc_outbound_t* o = probe_outbound(cfg, g.members[k].c_str());
    if (o == nullptr) return finish(kFailed);
    bool pending = false;
    int fd = -1;
    p.stream = build_probe_chain(e, s, o, &pending, &fd);
    if (p.stream == nullptr) return pending && !timed_out ? true : finish(kFailed);
    p.build_pending = 0;
    watch_member(e, p, fd, s.request_len);
  }
  vc_stream_t* st = p.stream;
  if (st->tick != nullptr) st->tick(st);
  if (st->flush != nullptr && st->flush(st) < 0) return finish(kFailed);
  while (p.written < s.request_len) {
    ssize_t w = st->write(st, reinterpret_cast<const uint8_t*>(s.request) + p.written, s.request_len - p.written);
    if (w < 0) return finish(kFailed);
    if (w == 0) break;
    p.written += static_cast<uint32_t>(w);
  }
  if (p.written >= s.request_len) set_member_watch(p, p.watched & 1u);
  if (st->poll != nullptr) st->poll(st);
  uint8_t buf[512];
  ssize_t r = st->read(st, buf, sizeof buf);
  if (r < 0) return finish(kFailed);
  if (r > 0) {
    size_t keep = std::min(static_cast<size_t>(r), sizeof p.response - p.received);
    memcpy(p.response + p.received, buf, keep);
    p.received += static_cast<uint32_t>(keep);
  }
  int status = vc::probe::http_status(p.response, p.received);
  if (status < 0 || status >= 500) return finish(kFailed);
  if (status > 0) {
    uint32_t ms = now - p.start_ms;
    return finish(ms >= 1 ? static_cast<int32_t>(ms) : 1);
  }
  if (timed_out) return finish(kFailed);
  return true;
}

void end_cycle(const void* prober, ProbeSlot& s, vc_policy_group_t& g, uint32_t now) {
  s.in_progress = 0;
  if (g.type == VC_GROUP_URL_TEST) vc_group_urltest_reselect(&g);
  publish(prober, s, g);
  int32_t interval = g.interval_ms > 0 ? g.interval_ms : kDefaultIntervalMs;
  s.next_probe_ms = now + static_cast<uint32_t>(interval);
}

}  // namespace

namespace vc {
// One engine's probe cycles, one slot per probed group (loop thread).
struct GroupProbes {
  ProbeSlot slots[kSlots];
  ProbeResults& results;
  // The prober's timer on the engine's loop (period 0: none).
  vc_io_watch_t timer{};
  int32_t period = 0;
  vc_loop_t* loop = nullptr;
  explicit GroupProbes(ProbeResults& shared) : results(shared) {}
  ~GroupProbes() {
    for (auto& s : slots)
      if (s.in_use) free_slot(s, this);
    stop_probing(this, nullptr);
  }
  uintptr_t timer_ident() const { return reinterpret_cast<uintptr_t>(&timer); }
  GroupProbes(const GroupProbes&) = delete;
  GroupProbes& operator=(const GroupProbes&) = delete;
};
std::unique_ptr<GroupProbes, PartDeleter> make_group_probes(ProcessServices& services) {
  return std::unique_ptr<GroupProbes, PartDeleter>(new GroupProbes(*services.probe_results));
}
std::unique_ptr<ProbeResults, ServiceDeleter> make_probe_results() {
  return std::unique_ptr<ProbeResults, ServiceDeleter>(new ProbeResults);
}
void ServiceDeleter::operator()(ProbeResults* results) const noexcept { delete results; }
void PartDeleter::operator()(GroupProbes* probes) const noexcept { delete probes; }
}  // namespace vc

namespace {
vc::ProbeResults& results_of(const void* prober) { return static_cast<const vc::GroupProbes*>(prober)->results; }
}  // namespace

namespace vc::probe {

TestEndpoint parse_test_url(const char* url) {
  TestEndpoint ep{};
  copy_text(ep.host, kDefaultTestHost);
  copy_text(ep.path, kDefaultTestPath);
  ep.port = 80;
  if (url == nullptr) return ep;
  const char* rest = nullptr;
  if (strncmp(url, "http://", 7) == 0) {
    rest = url + 7;
  } else if (strncmp(url, "https://", 8) == 0) {
    rest = url + 8;
    ep.secure = true;
    ep.port = 443;
  }
  if (rest == nullptr) return ep;
  const char* slash = strchr(rest, '/');
  size_t host_len = slash != nullptr ? static_cast<size_t>(slash - rest) : strlen(rest);
  if (host_len < 1 || host_len > 255) return ep;
  char host[256];
  memcpy(host, rest, host_len);
  host[host_len] = '\0';
  // A bracketed IPv6 literal keeps its colons; otherwise the first ':' ends the host.
  char* port_text = nullptr;
  if (host[0] == '[') {
    if (char* close = strchr(host, ']')) {
      *close = '\0';
      memmove(host, host + 1, strlen(host + 1) + 1);
      if (close[1] == ':') port_text = close + 2;
    }
  } else if (char* colon = strchr(host, ':')) {
    *colon = '\0';
    port_text = colon + 1;
  }
  if (port_text != nullptr) {
    char* end = nullptr;
    long v = strtol(port_text, &end, 10);
    if (end != port_text && v >= 1 && v <= 65535) ep.port = static_cast<uint16_t>(v);
  }
  copy_text(ep.host, host);
  if (slash != nullptr) copy_text(ep.path, slash);
  else copy_text(ep.path, "/");
  return ep;
}

int http_status(const char* bytes, size_t length) {
  if (length < 12) return 0;
  if (memcmp(bytes, "HTTP/1.", 7) != 0) return -1;
  size_t i = 7;
  while (i < length && bytes[i] != ' ') ++i;
  while (i < length && bytes[i] == ' ') ++i;
  if (length - i < 3) return 0;
  if (!isdigit(static_cast<unsigned char>(bytes[i]))) return -1;
  int status = 0;
  for (size_t j = i; j < i + 3 && isdigit(static_cast<unsigned char>(bytes[j])); ++j) status = status * 10 + (bytes[j] - '0');
  return status;
}

}  // namespace vc::probe

namespace {

void on_prober_timer(vc_io_watch_t* w, int32_t, int32_t, int32_t) {
  vc_group_prober_tick(static_cast<vc_engine_t*>(w->ctx));
}

// On the engine's loop: the timer the probes need now, every 20 ms during a
// cycle, four times a second while a group waits for its next one or for
// another engine's results, none without probed groups (a reload ticks the
// prober again).
void schedule(vc_engine_t* e) {
  vc_loop_t* l = e->loop;
  if (l == nullptr || !vc_loop_on_its_thread(l)) return;
  vc::GroupProbes& g = *e->probes;
  bool any = false, busy = false;
  for (const auto& s : g.slots) {
    any = any || s.in_use;
    busy = busy || (s.in_use && s.in_progress);
  }
  int32_t wanted = busy ? kCyclePollMs : any ? static_cast<int32_t>(kLookMs) : 0;
  if (wanted == g.period) return;
  if (wanted == 0) {
    vc_loop_del_timer(l, g.timer_ident());
  } else {
    g.timer = vc_io_watch_t{e, -1, {}, on_prober_timer};
    vc_loop_add_timer(l, g.timer_ident(), wanted, &g.timer);
  }
  g.period = wanted;
  g.loop = l;
}

void tick(vc_engine_t* e) {
  vc_config_t* cfg = e->config.load();
  if (cfg == nullptr || cfg->groups.empty()) return;
  ProbeSlot (&slots)[kSlots] = e->probes->slots;
  for (auto& s : slots) s.seen = 0;
  uint32_t now = now_ms();
  for (auto& g : cfg->groups) {
    if (g.member_count < 1 || !probed_type(g.type)) continue;
    ProbeSlot* s = slot_for(slots, g.name.c_str(), now);
    if (s == nullptr) continue;
    s->seen = 1;
    const void* prober = e->probes.get();
    if (s->keyed_serial != cfg->serial) {
      s->key = result_key(cfg, g);
      s->keyed_serial = cfg->serial;
    }
    const std::string& key = s->key;
    // A reload that changed the group (same name, other members) probes it
    // anew under its new form.
    if (!s->probing.empty() && s->probing != key) {
      stop_probing(prober, &s->probing);
      s->probing.clear();
    }
    if (s->probing.empty()) {
      // Another engine probes it: its results are taken four times a
      // second, and should it stop, this one probes at once.
      if (static_cast<int32_t>(now - s->next_look_ms) < 0) continue;
      s->next_look_ms = now + kLookMs;
      if (!probes_group(prober, g, key, s->taken)) {
        for (auto& m : s->members) clear_probe(m);
        s->in_progress = 0;
        s->next_probe_ms = now;
        continue;
      }
      s->probing = key;
    }
    if (s->in_progress) {
      bool waiting = false;
      for (int k = 0; k < g.member_count && k < VC_GROUP_MAX_MEMBERS; ++k)
        if (s->members[k].active && drive_member(e, *s, g, cfg, k, now)) waiting = true;
      if (!waiting) end_cycle(prober, *s, g, now);
    } else if (static_cast<int32_t>(now - s->next_probe_ms) >= 0) {
      start_cycle(e, *s, g, cfg, now);
    }
  }
  for (auto& s : slots)
    if (s.in_use && !s.seen) free_slot(s, e->probes.get());
}

}  // namespace

extern "C" void vc_group_prober_tick(vc_engine_t* e) {
  if (e == nullptr || !e->probes || e->is_running.load() == 0) return;
  tick(e);
  schedule(e);
}

extern "C" void vc_group_prober_carry(const vc_config_t* from, vc_config_t* to) {
  if (from == nullptr || to == nullptr) return;
  for (auto& g : to->groups) {
    if (!probed_type(g.type)) continue;
    const std::string key = result_key(to, g);
    for (const auto& old : from->groups) {
      if (old.name != g.name || result_key(from, old) != key) continue;
      for (int k = 0; k < g.member_count && k < VC_GROUP_MAX_MEMBERS; ++k)
        vc::group_set_latency(&g, k, vc::group_latency(&old, k));
      break;
    }
  }
}

extern "C" int vc_group_prober_busy(vc_engine_t* e) {
  if (e == nullptr || !e->probes) return 0;
  for (const auto& s : e->probes->slots)
    if (s.in_use && s.in_progress) return 1;
  return 0;
}

extern "C" void vc_group_prober_reset(vc_engine_t* e) {
  if (e == nullptr || !e->probes) return;
  if (e->probes->period != 0 && e->probes->loop != nullptr) vc_loop_del_timer(e->probes->loop, e->probes->timer_ident());
  e->probes->period = 0;
  for (auto& s : e->probes->slots) free_slot(s, e->probes.get());
  stop_probing(e->probes.get(), nullptr);
}
