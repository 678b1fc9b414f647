#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "chain/dialer.h"
#include "chain/session_pools.h"
#include "common/log.h"
#include "dns/fakeip.h"
#include "dns/name_cache.h"
#include "dns/tun_dns.h"
#include "engine/engine_state.h"
#include "engine/lan_address.h"
#include "engine/pending_parts.h"
#include "flow/flow.h"
#include "local/local_proxy.h"
#include "loop/loop.h"
#include "loop/quic_rx.h"
#include "mitm/intercept_state.h"
#include "mitm/intercept_services.h"
#include "mitm/mitm_ca.h"
#include "protocol/ssh_known_hosts.h"
#include "route/policy.h"

namespace {

// The engine whose work this thread runs: its loop's, or an EngineThread's.
thread_local vc_engine_t* t_loop_engine = nullptr;

void mem_mark(vc_engine_t* e, const char* what) {
  size_t rss = vc::resident_bytes();
  if (rss > 0) vc_engine_logf(e, 2, "[MEM] %s: RSS=%.2f MB", what, static_cast<double>(rss) / 1048576.0);
}

void fd_census(vc_engine_t* e) {
  char text[512] = {0};
  size_t len = 0;
  for (int fd = 0; fd < 20 && len <= 491; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) continue;
    int fl = fcntl(fd, F_GETFL);
    int w = snprintf(text + len, sizeof text - len, " %d(fl=0x%x)", fd, fl);
    if (w < 0) break;
    len += static_cast<size_t>(w);
    if (len >= sizeof text) len = sizeof text - 1;
  }
  vc_engine_logf(e, 2, "[FD-MAP] Open fds at startup:%s", text);
}

void* loop_thread_main(vc_engine_t* e) {
  t_loop_engine = e;
  vc::LogScope log(&e->log);  // the layers on this loop log to this engine's host
  vc_lwip_bind_thread(e);  // the stack's connections and buffers on this loop are its copy's
  vc::run_engine_loop(e);
  e->pools->forget_all();
  t_loop_engine = nullptr;
  return nullptr;
}

// SSH outbounds that trust a server's first key compare later keys with
// the known-hosts file: read it here, on the caller's thread, not on the loop.
void read_known_hosts_if_needed(vc_engine_t* e, const vc_config_t* cfg) {
  bool needed = cfg->primary.kind == VC_OUT_SSH && cfg->primary.ssh_trust_first_use != 0;
  for (const vc_outbound_t& o : cfg->outbounds) needed = needed || (o.kind == VC_OUT_SSH && o.ssh_trust_first_use != 0);
  if (needed) e->services->known_hosts->load();
}

}  // namespace

namespace vc {
vc_engine_t* current_engine() { return t_loop_engine; }
EngineThread::EngineThread(vc_engine_t* engine)
    : previous_(t_loop_engine), log_(engine != nullptr ? &engine->log : thread_log_sink()) {
  t_loop_engine = engine;
}
EngineThread::~EngineThread() { t_loop_engine = previous_; }
bool engine_post(vc_engine_t* engine, std::function<void()> task) {
  return engine != nullptr && vc_loop_link_post(engine->loop_link.get(), std::move(task));
}
void engine_wake(vc_engine_t* engine) {
  if (engine != nullptr) vc_loop_link_wake(engine->loop_link.get());
}
FakeIpShared* fake_ips_of(vc_engine_t* engine) {
  return engine != nullptr ? engine->services->fake_ips.get() : nullptr;
}
void engine_resume_deferred(vc_engine_t* engine) {
  vc_flow_resume_deferred(engine);
  vc_local_proxy_resume_waiting(engine);
}
vc_name_cache_t* name_cache_of(vc_engine_t* engine) {
  if (engine == nullptr) return nullptr;
  if (vc_name_cache* given = engine->names.load()) return given;
  std::call_once(engine->own_names_made, [engine] { engine->own_names.reset(vc_name_cache_new()); });
  return engine->own_names.get();
}
void PartDeleter::operator()(vc_name_cache* cache) const noexcept { vc_name_cache_free(cache); }
// Interception knows its engine only as a handle: the engine made its state
// and answers for it.
std::unique_ptr<mitm::InterceptState, PartDeleter> make_intercept_state(ProcessServices& services,
                                                                        vc_loop_t* const& loop) {
  return std::unique_ptr<mitm::InterceptState, PartDeleter>(
      new mitm::InterceptState(*services.interception, &loop, &services.directories));
}
void PartDeleter::operator()(mitm::InterceptState* state) const noexcept { delete state; }
// The loop folder's reader knows no engine: the engine makes and frees its own.
std::unique_ptr<vc_quic_rx_t, PartDeleter> make_quic_reader() {
  return std::unique_ptr<vc_quic_rx_t, PartDeleter>(vc_quic_rx_new());
}
void PartDeleter::operator()(vc_quic_rx_t* reader) const noexcept { vc_quic_rx_free(reader); }
mitm::InterceptState* mitm::intercept_state_of(vc_engine_t* engine) {
  return engine != nullptr ? engine->intercept.get() : nullptr;
}
}  // namespace vc

extern "C" {

vc_services_t* vc_services_new(void) {
  try {
    return new vc_services;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void vc_services_free(vc_services_t* services) {
  if (services == nullptr) return;
  std::shared_ptr<const vc::LogSink> sink = services->shared->log;
  vc::LogScope log(sink.get());  // the pieces' last lines, when no engine holds them any more
  delete services;
}

void vc_services_set_log_callback(vc_services_t* services, vc_log_cb cb, void* ud, int32_t level) {
  if (services == nullptr) return;
  services->shared->log->set(cb, ud);
  services->shared->log->set_threshold(level);
}

void vc_services_set_geoip_dir(vc_services_t* services, const char* directory) {
  if (services != nullptr) services->shared->directories.set_geoip(directory);
}

void vc_services_set_map_local_dir(vc_services_t* services, const char* directory) {
  if (services != nullptr) services->shared->directories.set_map_local(directory);
}

vc_engine_t* vc_engine_new_in(vc_services_t* services) {
  try {
    return new vc_engine(services != nullptr ? services->shared : std::make_shared<vc::ProcessServices>());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

vc_engine_t* vc_engine_new(void) {
  vc_engine_t* e = vc_engine_new_in(nullptr);
  if (e != nullptr) e->own_services = true;
  return e;
}

void vc_engine_set_log_callback(vc_engine_t* e, vc_log_cb cb, void* ud) {
  if (e == nullptr) return;
  e->log.set(cb, ud);
  if (e->own_services) e->services->log->set(cb, ud);
}

void vc_engine_set_log_level(vc_engine_t* e, int32_t level) {
  if (e == nullptr) return;
  e->log.set_threshold(level);
  if (e->own_services) e->services->log->set_threshold(level);
}

#define VC_SETTER(fn, field, type)                 \
  void fn(vc_engine_t* e, type cb, void* ud) {     \
    if (e == nullptr) return;                      \
    e->field##_ud.store(ud);                       \
    e->field##_cb.store(cb);                       \
  }
VC_SETTER(vc_engine_set_traffic_callback, traffic, vc_traffic_cb)
VC_SETTER(vc_engine_set_real_ip_callback, real_ip, vc_real_ip_cb)
VC_SETTER(vc_engine_set_smart_dns_callback, smart_dns, vc_smart_dns_cb)
VC_SETTER(vc_engine_set_dns_forward_callback, dns_forward, vc_dns_forward_cb)
VC_SETTER(vc_engine_set_conn_log_callback, conn_log, vc_conn_log_cb)
VC_SETTER(vc_engine_set_dns_log_callback, dns_log, vc_dns_log_cb)
#undef VC_SETTER

// Interception's callbacks live in the engine's interception state.
void vc_engine_set_intercept_callback(vc_engine_t* e, vc_intercept_cb cb, void* ud) {
  if (e == nullptr) return;
  e->intercept->intercept_ud.store(ud);
  e->intercept->intercept.store(cb);
}

void vc_engine_set_http_log_callback(vc_engine_t* e, vc_http_log_cb cb, void* ud) {
  if (e == nullptr) return;
  e->intercept->http_log_ud.store(ud);
  e->intercept->http_log.store(cb);
}

void vc_engine_set_http_capture_credentials(vc_engine_t* e, int32_t reveal) {
  if (e != nullptr) e->intercept->reveal_credentials.store(reveal != 0);
}

void vc_engine_set_script_callback(vc_engine_t* e, vc_script_cb cb, void* ud) {
  if (e != nullptr) e->intercept->set_script_sink(cb, ud);
}

void vc_engine_set_name_cache(vc_engine_t* e, vc_name_cache_t* cache) {
  if (e != nullptr) e->names.store(cache);
}

vc_name_cache_t* vc_engine_name_cache(vc_engine_t* e) { return vc::name_cache_of(e); }

void vc_engine_set_mitm_ca(vc_engine_t* e, const uint8_t* cert, size_t cert_len, const uint8_t* key,
                           size_t key_len) {
  if (e == nullptr) return;
  vc::LogScope log(&e->log);  // the root's lines are this engine host's
  vc_interception_services_t* interception = e->services->interception.get();
  if (cert == nullptr || key == nullptr || cert_len == 0 || key_len == 0) {
    vc_mitm_set_ca(interception, nullptr, 0, nullptr, 0);
    return;
  }
  vc_mitm_set_ca(interception, cert, cert_len, key, key_len);
}

void vc_engine_post_script_result(vc_engine_t* e, uint64_t request_id, int32_t action, int32_t status,
                                  const char* url, const char* method, const char* headers_json, const uint8_t* body,
                                  size_t body_len) {
  if (e == nullptr) return;
  vc::LogScope log(&e->log);
  vc::mitm::post_script_result(e->services->interception.get(), request_id, action, status, url, method,
                               headers_json, body, body_len);
}

void vc_services_post_script_result(vc_services_t* services, uint64_t request_id, int32_t action, int32_t status,
                                    const char* url, const char* method, const char* headers_json,
                                    const uint8_t* body, size_t body_len) {
  if (services == nullptr) return;
  vc::LogScope log(services->shared->log.get());
  vc::mitm::post_script_result(services->shared->interception.get(), request_id, action, status, url, method,
                               headers_json, body, body_len);
}

vc_interception_services_t* vc_services_interception(vc_services_t* services) {
  return services != nullptr ? services->shared->interception.get() : nullptr;
}

void vc_engine_set_dns_interface(vc_engine_t* e, uint32_t ifindex) {
  if (e != nullptr) e->dns_ifindex.store(ifindex);
}

void vc_engine_set_ipv6_available(vc_engine_t* e, uint32_t available) {
  if (e == nullptr) return;
  uint32_t v = available != 0 ? 1 : 0;
  if (e->ipv6_available.exchange(v) != v)
    vc_engine_logf(e, 2, "[ipv6] underlying network IPv6 %s",
                   v ? "available" : "unavailable — suppressing AAAA, ::/0 still claimed");
}

}  // extern "C"

namespace {

// tun_fd -1: no TUN.
int start_engine(vc_engine_t* e, int32_t tun_fd, const char* json) {
  if (e->loop != nullptr || e->config.load() != nullptr) return -1;  // started before
  e->tun_fd.store(tun_fd);
  e->is_running.store(1);
  e->bytes_up.store(0);
  e->bytes_down.store(0);
  vc_engine_logf(e, 2, "[ENGINE] C-START-1: tun_fd=%d, log_level=%d", tun_fd, e->log.threshold.load());
  fd_census(e);

  // A start step that failed: its line, and the start returns -1.
  auto failed = [e](const char* line) {
    vc_engine_log(e, 4, line);
    return -1;
  };

  mem_mark(e, "C-START-2: before config parse");

  vc_engine_log(e, 2, "[ENGINE] C-START-3: parsing config JSON...");
  vc_config_t* cfg = vc_config_parse(json);
  if (cfg == nullptr) return failed("[ENGINE] C-START-3 FAILED: config parse returned NULL");
  e->config.store(cfg);
  read_known_hosts_if_needed(e, cfg);
  vc_engine_logf(e, 2, "[ENGINE] C-START-4: config OK: %s:%d type=%d transport=%d tls=%d", cfg->primary.server.c_str(),
                 cfg->primary.port, static_cast<int>(cfg->primary.kind), cfg->primary.transport,
                 cfg->primary.security != VC_SECURITY_NONE ? 1 : 0);

  vc_engine_log(e, 2, "[ENGINE] C-START-5: creating router...");
  vc_router_t* router = vc::router_new(cfg, e->services->directories.geoip());
  if (router == nullptr) return failed("[ENGINE] C-START-5 FAILED: router build failed");
  e->router.store(router);
  vc_engine_logf(e, 2, "[ENGINE] C-START-6: router OK, %d rules", static_cast<int>(cfg->rules.size()));
  vc::mitm::install_rules(e, cfg);

  vc_engine_log(e, 2, "[ENGINE] C-START-7: initializing lwIP...");
  if (vc_lwip_init(e) != 0) return failed("[ENGINE] C-START-7 FAILED: the tunnel has no network stack");
  vc_engine_log(e, 2, "[ENGINE] C-START-8: lwIP OK");
  mem_mark(e, "C-START-8b: after lwIP init");

  vc_engine_log(e, 2, "[ENGINE] C-START-9: creating epoll set...");
  int err = 0;
  e->loop = vc_loop_new(&err);
  if (e->loop == nullptr) {
    vc_engine_logf(e, 4, "[ENGINE] C-START-9 FAILED: epoll errno=%d %s", err, strerror(err));
    return -1;
  }
  e->loop_link = vc_loop_link_of(e->loop);
  vc_engine_logf(e, 2, "[ENGINE] C-START-10: epoll fd=%d OK", vc_loop_epoll_fd(e->loop));
  if (cfg->local_proxy_allow_lan != 0) vc::lan_address_refresh(e->lan_address);  // here, not on the loop thread
  vc_local_proxy_start(e);

  vc_engine_log(e, 2, "[ENGINE] C-START-11: creating loop thread...");
  try {
    e->thread = std::thread(loop_thread_main, e);
  } catch (const std::system_error& ex) {
    vc_engine_logf(e, 4, "[ENGINE] C-START-11 FAILED: pthread_create err=%d", ex.code().value());
    vc_local_proxy_stop(e);
    vc_loop_destroy(e->loop);
    e->loop = nullptr;
    return -1;
  }
  {
    // Returns once the loop watches the device: a packet routed to it from
    // now on is read, none waits on a device nobody reads.
    std::unique_lock ready(e->loop_ready_mutex);
    if (!e->loop_ready_changed.wait_for(ready, std::chrono::seconds(10), [e] { return e->loop_ready; }))
      vc_engine_log(e, 3, "[ENGINE] C-START-11b: loop thread not ready after 10 s");
  }
  mem_mark(e, "C-START-12: after loop thread started");
  vc_engine_logf(e, 2, "[ENGINE] C-START-13: ALL OK (tun_fd=%d, epoll=%d) — returning 0", tun_fd,
                 vc_loop_epoll_fd(e->loop));
  return 0;
}

// Frees the engine's parts, its lines going to its host.
void free_engine(vc_engine_t* e) {
  vc::LogScope log(&e->log);
  if (e->is_running.load() != 0 || (e->thread.joinable() && !e->stopped_once)) vc_engine_stop(e);
  vc_logf(2, "[ENGINE] vc_engine_free: tun_fd=%d epoll=%d", e->tun_fd.load(),
          e->loop != nullptr ? vc_loop_epoll_fd(e->loop) : -1);
  // What the parts free below of the stack's connections and buffers is the
  // engine's copy's.
  vc_lwip_bind_thread(e);
  if (e->loop != nullptr) {
    if (e->thread.joinable()) e->thread.join();
    vc_local_proxy_stop(e);
    vc_lwip_teardown(e);
    vc::dns_tunnel_teardown(e);
    vc_logf(2, "[ENGINE] closing epoll fd=%d", vc_loop_epoll_fd(e->loop));
    vc_loop_destroy(e->loop);
    e->loop = nullptr;
  }
  vc_router_free(e->router.exchange(nullptr));
  vc_group_prober_reset(e);
  e->tun_fd.store(-1);
  vc_config_free(e->config.exchange(nullptr));
  vc::SupersededConfig* list = nullptr;
  {
    std::lock_guard lock(e->superseded_mutex);
    list = e->superseded;
    e->superseded = nullptr;
  }
  while (list != nullptr) {
    vc::SupersededConfig* next = list->next;
    vc_router_free(list->router);
    vc_config_free(list->config);
    delete list;
    list = next;
  }
  if (int32_t unused = e->dial.wireguard_socket.exchange(-1); unused >= 0) ::close(unused);
  delete e;
}
}  // namespace

extern "C" {

int vc_engine_start(vc_engine_t* e, int32_t tun_fd, const char* json) {
  if (e == nullptr || json == nullptr || tun_fd < 0) return -1;
  vc::LogScope log(&e->log);  // the configuration's reader logs to this engine's host
  return start_engine(e, tun_fd, json);
}

int vc_engine_start_without_tun(vc_engine_t* e, const char* json) {
  if (e == nullptr || json == nullptr) return -1;
  vc::LogScope log(&e->log);
  return start_engine(e, -1, json);
}

void vc_engine_stop(vc_engine_t* e) {
  if (e == nullptr) return;
  vc_engine_log(e, 2, "[ENGINE] vc_engine_stop called, setting is_running=0");
  e->is_running.store(0);
  e->stopped_once = true;
  if (e->loop != nullptr && vc_loop_epoll_fd(e->loop) >= 0) {
    vc_engine_logf(e, 2, "[ENGINE] sending wake-up to epoll fd=%d", vc_loop_epoll_fd(e->loop));
    vc_loop_stop(e->loop);
  }
  vc_engine_log(e, 2, "[ENGINE] vc_engine_stop done");
}

void vc_engine_free(vc_engine_t* e) {
  if (e == nullptr) return;
  // The services outlive the parts' last lines, which go to this engine's
  // host; if this was their last engine, their own go to their sink.
  std::shared_ptr<const vc::LogSink> sink = e->services->log;
  vc::LogScope services_log(sink.get());
  vc::ServicesPtr services = e->services;  // freed after the engine, inside the scope
  free_engine(e);
  vc_lwip_bind_thread(nullptr);
}


int vc_engine_reload(vc_engine_t* e, const char* json) {
  if (e == nullptr || json == nullptr || e->is_running.load() == 0 || e->config.load() == nullptr) return -1;
  vc::LogScope log(&e->log);
  vc_config_t* cfg = vc_config_parse(json);
  if (cfg == nullptr) {
    vc_engine_log(e, 4, "[ENGINE] reload: config parse failed — keeping current config");
    return -1;
  }
  vc_router_t* router = vc::router_new(cfg, e->services->directories.geoip());
  if (router == nullptr) {
    vc_config_free(cfg);
    vc_engine_log(e, 4, "[ENGINE] reload: router build failed — keeping current config");
    return -1;
  }
  read_known_hosts_if_needed(e, cfg);
  // Sticky sessions outlive a reload: the new configuration takes the running table.
  if (cfg->sticky && e->config.load()->sticky) cfg->sticky = e->config.load()->sticky;
  vc_group_prober_carry(e->config.load(), cfg);
  auto* node = new (std::nothrow) vc::SupersededConfig{nullptr, nullptr, nullptr};
  if (node == nullptr) {
    vc_router_free(router);
    vc_config_free(cfg);
    return -1;
  }
  {
    std::lock_guard lock(e->superseded_mutex);
    node->config = e->config.load();
    node->router = e->router.load();
    node->next = e->superseded;
    e->superseded = node;
    e->router.store(router);
    e->config.store(cfg);
  }
  if (cfg->local_proxy_allow_lan != 0) vc::lan_address_refresh(e->lan_address);  // here, not on the loop thread
  vc::mitm::install_rules(e, cfg);
  vc_local_proxy_reload_notice(e);
  vc::engine_post(e, [e] { vc_group_prober_tick(e); });  // groups the new configuration adds
  vc_engine_logf(e, 2, "[ENGINE] reload: applied %d rules, %d outbounds, %d groups (connections kept)",
                 static_cast<int>(cfg->rules.size()), static_cast<int>(cfg->outbounds.size()),
                 static_cast<int>(cfg->groups.size()));
  return 0;
}

int vc_engine_select_group_member(vc_engine_t* e, const char* group, const char* member) {
  if (e == nullptr || group == nullptr || member == nullptr) return -1;
  vc_config_t* cfg = e->config.load();
  if (cfg == nullptr) return -1;
  for (auto& g : cfg->groups) {
    if (g.name != group) continue;
    for (int i = 0; i < g.member_count; ++i) {
      if (g.members[i] == member) {
        vc::group_set_selected(&g, i);
        vc_engine_logf(e, 2, "[ENGINE] group '%s' -> '%s' (index %d)", group, member, i);
        return 0;
      }
    }
    vc_engine_logf(e, 3, "[ENGINE] group '%s' has no member '%s'", group, member);
    return -1;
  }
  vc_engine_logf(e, 3, "[ENGINE] no policy group named '%s'", group);
  return -1;
}

void vc_engine_adopt_wireguard_socket(vc_engine_t* e, int32_t fd) {
  if (fd < 0) return;
  if (e == nullptr) {
    ::close(fd);
    return;
  }
  vc::LogScope log(&e->log);
  vc::mark_bypass(e, fd);
  int32_t prev = e->dial.wireguard_socket.exchange(fd);
  if (prev >= 0 && prev != fd) ::close(prev);
}

uint32_t vc_get_dns_interface(const vc_engine_t* e) { return e != nullptr ? e->dns_ifindex.load() : 0; }

}  // extern "C"
