// The engine's host-facing interface: plain C functions over one handle.
// Every callback receives the user data given to its setter first.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vc_engine vc_engine_t;
// What the engines of one process share: the resolver and its answers, the
// fake-IP pool, the local proxy's listeners and login tries, the groups'
// probe results and the caches of TLS and interception.
typedef struct vc_services vc_services_t;

typedef void (*vc_log_cb)(void* ud, int32_t level, const char* text);
typedef void (*vc_traffic_cb)(void* ud, uint64_t bytes_up, uint64_t bytes_down);
typedef int32_t (*vc_intercept_cb)(void* ud, const char* host, uint16_t port);
typedef void (*vc_real_ip_cb)(void* ud, const char* name, int32_t flag);
typedef void (*vc_smart_dns_cb)(void* ud, const char* name, int32_t flag);
typedef void (*vc_dns_forward_cb)(void* ud, uint32_t request_id, const char* upstream, const uint8_t* query,
                                  uint16_t length);
typedef void (*vc_http_log_cb)(void* ud, const char* method, const char* host, const char* url, int32_t status,
                               const char* request_headers, const char* response_headers,
                               const uint8_t* request_body, uint32_t request_body_len,
                               const uint8_t* response_body, uint32_t response_body_len);
typedef void (*vc_conn_log_cb)(void* ud, const char* host, const char* destination, uint16_t port, uint64_t bytes_up,
                               uint64_t bytes_down);
typedef void (*vc_script_cb)(void* ud, const char* request_json, const uint8_t* body, size_t body_len);
// One A answer the tunnel gave: the name, the address answered, where it came
// from ("Local" for a fake address, "Cache" for a real one already known) and
// the time it took in milliseconds. On the loop thread; the host must not block.
typedef void (*vc_dns_log_cb)(void* ud, const char* name, const char* address, const char* server,
                              uint32_t duration_ms);

// Lifecycle.
//
// Starting touches no signal disposition and no environment variable: the
// host ignores or handles SIGPIPE, SIGTERM and the rest as it sees fit and
// installs the crash handlers (vindlecore/crash_handlers.h) when it wants
// them. The engine's own loop thread blocks SIGPIPE for itself.
//
// A host that runs several engines (one per queue of a TUN device, or the
// loops of one local proxy) makes one services object and each engine in it:
// they then share one port, one probe per group and one fake-IP pool. An
// engine holds what it was made in until it is freed, so the host may free
// its handle at any time after. vc_engine_new makes an engine with services
// of its own.
vc_services_t* vc_services_new(void);
void vc_services_free(vc_services_t* services);
vc_engine_t* vc_engine_new_in(vc_services_t* services);
vc_engine_t* vc_engine_new(void);
// Starts with a TUN descriptor (not negative), which the engine reads and
// writes from then on; 0, or -1 when the arguments, the configuration or the
// start failed.
int vc_engine_start(vc_engine_t* engine, int32_t tun_fd, const char* config_json);
// Starts without a TUN: the local proxy of the configuration, DNS and the
// outbounds only. 0 or -1 as above.
int vc_engine_start_without_tun(vc_engine_t* engine, const char* config_json);
void vc_engine_stop(vc_engine_t* engine);
void vc_engine_free(vc_engine_t* engine);
int vc_engine_reload(vc_engine_t* engine, const char* config_json);
int vc_engine_select_group_member(vc_engine_t* engine, const char* group, const char* member);

// Log levels of the lines the engine hands to its callbacks.
enum { VC_LOG_TRACE = 0, VC_LOG_DEBUG = 1, VC_LOG_INFO = 2, VC_LOG_WARNING = 3, VC_LOG_ERROR = 4 };

// Callbacks and settings.
// The engine's lines, and those of its layers on its loop thread and in the
// host's calls on it (start, reload, free and the like).
void vc_engine_set_log_callback(vc_engine_t* engine, vc_log_cb cb, void* ud);
// Lines below the level are neither formatted nor passed on (default
// VC_LOG_INFO); any thread, before or after start. Values outside 0..4 are
// held to that range.
void vc_engine_set_log_level(vc_engine_t* engine, int32_t level);
// Where the lines of work beside the services' engines go, with their
// threshold (0..4; none set: dropped): the resolver thread, the standalone
// probes made in the services and the engines' threads that run no loop.
// An engine made by vc_engine_new has services of its own, which take the
// engine's callback and level. Any thread.
void vc_services_set_log_callback(vc_services_t* services, vc_log_cb cb, void* ud, int32_t level);
void vc_engine_set_traffic_callback(vc_engine_t* engine, vc_traffic_cb cb, void* ud);
void vc_engine_set_intercept_callback(vc_engine_t* engine, vc_intercept_cb cb, void* ud);
void vc_engine_set_real_ip_callback(vc_engine_t* engine, vc_real_ip_cb cb, void* ud);
void vc_engine_set_smart_dns_callback(vc_engine_t* engine, vc_smart_dns_cb cb, void* ud);
void vc_engine_set_dns_forward_callback(vc_engine_t* engine, vc_dns_forward_cb cb, void* ud);
void vc_engine_set_http_log_callback(vc_engine_t* engine, vc_http_log_cb cb, void* ud);
void vc_engine_set_conn_log_callback(vc_engine_t* engine, vc_conn_log_cb cb, void* ud);
void vc_engine_set_dns_log_callback(vc_engine_t* engine, vc_dns_log_cb cb, void* ud);
void vc_engine_set_script_callback(vc_engine_t* engine, vc_script_cb cb, void* ud);
void vc_engine_set_dns_interface(vc_engine_t* engine, uint32_t ifindex);
void vc_engine_set_ipv6_available(vc_engine_t* engine, uint32_t available);

// The name and ECH caches the host fills with its resolvers' answers. The
// host makes one, hands it to each engine before starting it, and frees it
// after the last engine that reads it; an engine handed none reads its own.
typedef struct vc_name_cache vc_name_cache_t;
vc_name_cache_t* vc_name_cache_new(void);
void vc_name_cache_free(vc_name_cache_t* cache);
// Before vc_engine_start; null returns the engine to its own caches.
void vc_engine_set_name_cache(vc_engine_t* engine, vc_name_cache_t* cache);
// The caches the engine reads.
vc_name_cache_t* vc_engine_name_cache(vc_engine_t* engine);
// Name answers from the host's resolvers (any thread). Addresses as text;
// null or unparseable texts are ignored. The TTL is held to 30..3600 s.
void vc_dns_cache_put(vc_name_cache_t* cache, const char* name, const char* ipv4, const char* ipv6,
                      int32_t ttl_seconds);
void vc_dns_cache_put_failed(vc_name_cache_t* cache, const char* name);
// An ECH configuration list in base64 for a TLS server name; null or empty
// records that the host has none.
void vc_ech_cache_put_base64(vc_name_cache_t* cache, const char* host, const char* base64, int32_t ttl_seconds);
// The host's answer to a DNS-forward request of the engine (null/0 when it
// failed). Any thread, until vc_engine_free of that engine begins.
void vc_dns_forward_complete(vc_engine_t* engine, uint32_t request_id, const uint8_t* answer, size_t length);
// The resolvers the system used before the tunnel took DNS over (address
// literals, at most 4 kept). Plain queries of direct names go to them when
// the configuration names no resolver. Set before vc_engine_start, or
// taken up by the running loop.
void vc_engine_set_system_resolvers(vc_engine_t* engine, const char* const* addresses, size_t count);

// Statistics and memory.
void vc_engine_get_stats(vc_engine_t* engine, char* buffer, size_t size);
// The policy groups as the engine uses them now, as JSON (any thread):
// {"groups":[{"name":"Auto","type":"fallback","pick":"b","members":[{"name":"a",
// "latency":-2},...]},...]}. "pick" is the member new connections take (absent
// for load-balance groups, which pick per connection); "latency" is the last
// probe's milliseconds, -1 before any, -2 when it failed, 0 for a member the
// prober does not measure (direct, another group). Writes at most `size`
// bytes with a closing NUL; returns the length the whole text needs, so a
// result not below `size` asks for a larger buffer (nothing usable was written).
size_t vc_engine_get_groups(vc_engine_t* engine, char* buffer, size_t size);
// The encrypted resolver whose queries the engine cannot carry through the
// proxy outbound, so that queries other than A and AAAA for names routed
// through the proxy are answered SERVFAIL on purpose (never in clear text);
// empty when the configuration resolves them. Any thread; writes at most
// `size` bytes with a closing NUL and returns the whole text's length.
size_t vc_engine_get_dns_refused_resolver(vc_engine_t* engine, char* buffer, size_t size);
// The running byte totals the traffic callback reports, read now (any thread).
void vc_engine_get_traffic(vc_engine_t* engine, uint64_t* bytes_up, uint64_t* bytes_down);
int vc_engine_request_recycle(vc_engine_t* engine, int32_t level);
int vc_engine_network_changed(vc_engine_t* engine);

// Sockets that leave the machine carry a mark so that the tunnel helper's
// policy routing sends them around the tunnel (0 = no mark): each engine's
// own (default 0; any thread, taking effect from its next dial), and the one
// the host gives each standalone probe.
void vc_engine_set_bypass_mark(vc_engine_t* engine, uint32_t mark);
uint32_t vc_engine_bypass_mark(vc_engine_t* engine);
// Hands the engine a UDP socket for its next WireGuard dial (one the helper
// already used to authenticate with the server). The engine marks it with
// its bypass mark and owns it from here on (a null engine closes it); one
// handed over before replaces an earlier one not yet used.
void vc_engine_adopt_wireguard_socket(vc_engine_t* engine, int32_t fd);

// Directories the engines made in the services read data from (any thread;
// at most 1023 bytes kept; null or empty clears): the GeoIP databases, read
// when an engine starts or reloads, and the folder that holds "MapLocal".
void vc_services_set_geoip_dir(vc_services_t* services, const char* directory);
void vc_services_set_map_local_dir(vc_services_t* services, const char* directory);

// The engine's captured exchanges show Authorization, Proxy-Authorization,
// Cookie and Set-Cookie values only when the person chose to (default 0:
// each value reads "•••• (n bytes)"). Any thread.
void vc_engine_set_http_capture_credentials(vc_engine_t* engine, int32_t reveal);

// Interception root CA (DER); null or empty removes it.
void vc_engine_set_mitm_ca(vc_engine_t* engine, const uint8_t* cert, size_t cert_len, const uint8_t* key,
                           size_t key_len);

// The host's answer to a script request of an engine made in the services
// (or of this engine's), from any thread (name-cache, ECH and forwarding
// answers are declared with the DNS calls above).
void vc_services_post_script_result(vc_services_t* services, uint64_t request_id, int32_t action, int32_t status,
                                    const char* url, const char* method, const char* headers_json,
                                    const uint8_t* body, size_t body_len);
void vc_engine_post_script_result(vc_engine_t* engine, uint64_t request_id, int32_t action, int32_t status,
                                  const char* url, const char* method, const char* headers_json, const uint8_t* body,
                                  size_t body_len);
// The interception root, leaves and origin contexts the engines made in the
// services share (vindlecore/interception_tls.h), for a peer of interception
// beside them; it lives as long as the services.
typedef struct vc_interception_services vc_interception_services_t;
vc_interception_services_t* vc_services_interception(vc_services_t* services);

// Standalone probes of a configuration's primary outbound, run on a host
// thread. Results: VC_PROBE_OK with the latency in microseconds, else one of
// the codes below. vc_probe_http drives a chain of its own, beside any engine
// running in the process; method 1 sends HEAD, any other value GET; port 443
// is spoken over TLS.
enum {
  VC_PROBE_OK = 0,
  VC_PROBE_BAD_CONFIG = -1,     // bad arguments or the configuration does not parse
  VC_PROBE_RESOLVE_FAILED = -2, // the server's name did not resolve
  VC_PROBE_NO_SOCKET = -3,      // tcp: no socket; http: the outbound chain could not be built
  VC_PROBE_CHAIN_FAILED = -3,
  VC_PROBE_CONNECT_FAILED = -4, // refused or unreachable
  VC_PROBE_TIMEOUT = -5,
  VC_PROBE_IO_ERROR = -6,       // http: I/O error or the connection closed early
  // tcp, for servers reached over UDP: a datagram went out but nothing came
  // back, so no round trip was measured (the latency is 0).
  VC_PROBE_UDP_UNMEASURED = 1,
};
// The probes' sockets carry bypass_mark (0: none). Their lines go to the
// sink of `services` (null: none).
int32_t vc_probe_tcp(vc_services_t* services, const char* config_json, int32_t timeout_ms, uint32_t bypass_mark,
                     uint64_t* out_latency_us);
int32_t vc_probe_http(vc_services_t* services, const char* config_json, const char* host, uint16_t port,
                      int32_t method, int32_t timeout_ms, uint32_t bypass_mark, uint64_t* out_latency_us);

#ifdef __cplusplus
}
#endif
