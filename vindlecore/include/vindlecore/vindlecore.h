// The engine's host-facing interface: plain C functions over one handle.
// Every callback receives the user data given to its setter first.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vc_engine vc_engine_t;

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

// Lifecycle.
vc_engine_t* vc_engine_new(void);
int vc_engine_start(vc_engine_t* engine, int32_t tun_fd, const char* config_json);
void vc_engine_stop(vc_engine_t* engine);
void vc_engine_free(vc_engine_t* engine);
int vc_engine_reload(vc_engine_t* engine, const char* config_json);
int vc_engine_select_group_member(vc_engine_t* engine, const char* group, const char* member);
int vc_engine_is_running(void);
vc_engine_t* vc_set_current_engine(vc_engine_t* engine);

// Callbacks and settings.
void vc_engine_set_log_callback(vc_engine_t* engine, vc_log_cb cb, void* ud);
void vc_engine_set_traffic_callback(vc_engine_t* engine, vc_traffic_cb cb, void* ud);
void vc_engine_set_intercept_callback(vc_engine_t* engine, vc_intercept_cb cb, void* ud);
void vc_engine_set_real_ip_callback(vc_engine_t* engine, vc_real_ip_cb cb, void* ud);
void vc_engine_set_smart_dns_callback(vc_engine_t* engine, vc_smart_dns_cb cb, void* ud);
void vc_engine_set_dns_forward_callback(vc_engine_t* engine, vc_dns_forward_cb cb, void* ud);
void vc_engine_set_http_log_callback(vc_engine_t* engine, vc_http_log_cb cb, void* ud);
void vc_engine_set_conn_log_callback(vc_engine_t* engine, vc_conn_log_cb cb, void* ud);
void vc_engine_set_script_callback(vc_engine_t* engine, vc_script_cb cb, void* ud);
void vc_engine_set_dns_interface(vc_engine_t* engine, uint32_t ifindex);
void vc_engine_set_ipv6_available(vc_engine_t* engine, uint32_t available);

// Statistics and memory.
void vc_engine_get_stats(vc_engine_t* engine, char* buffer, size_t size);
int vc_engine_request_recycle(vc_engine_t* engine, int32_t level);
int vc_engine_network_changed(vc_engine_t* engine);

// Crash handlers (optional; start installs them).
void vc_crash_handlers_install(void);

// Sockets that leave the machine carry this mark so that the tunnel helper's
// policy routing sends them around the tunnel (0 = no mark).
void vc_set_bypass_mark(uint32_t mark);

// Directories the engine reads data from (process-wide; at most 1023 bytes
// kept; null or empty clears): the GeoIP databases, and the folder that holds
// "MapLocal".
void vc_set_geoip_dir(const char* directory);
void vc_set_map_local_dir(const char* directory);

// Interception root CA (DER); null or empty removes it.
void vc_engine_set_mitm_ca(vc_engine_t* engine, const uint8_t* cert, size_t cert_len, const uint8_t* key,
                           size_t key_len);

// Answers the host pushes back from any thread.
void vc_dns_cache_put(const char* name, const char* ipv4, const char* ipv6, uint32_t ttl_seconds);
void vc_dns_cache_put_failed(const char* name);
void vc_dns_forward_complete(uint32_t request_id, const uint8_t* answer, size_t length);
void vc_ech_cache_put_base64(const char* host, const char* ech_base64, uint32_t ttl_seconds);
void vc_script_post_result(uint64_t request_id, int32_t action, int32_t status, const char* url, const char* method,
                           const char* headers_json, const uint8_t* body, size_t body_len);

// One-server latency probe over a complete engine document (no engine needed).
// 0 with the latency in microseconds; -1 the document does not parse, -2 the
// server name does not resolve, -3 socket failure, -4 connect failure, -5 timeout.
int vc_probe_tcp(const char* config_json, int32_t timeout_ms, int64_t* latency_us);

// Entries used by other subsystems.
void vc_set_wg_udp_socket(int32_t fd);
uint32_t vc_get_dns_interface(void);
int vc_passthrough_has_addr(uint32_t addr);
void vc_tun_write_packet(const uint8_t* packet, size_t length);

// Log sink shared by the whole process; the usual host passes the same callback
// to vc_engine_set_log_callback.
void vc_log(int32_t level, const char* text);
void vc_logf(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vc_engine_log(vc_engine_t* engine, int32_t level, const char* text);
void vc_engine_logf(vc_engine_t* engine, int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
uint64_t sys_now(void);
uint64_t vc_clock_now_ns(void);

#ifdef __cplusplus
}
#endif
