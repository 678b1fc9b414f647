#include "engine/pending_parts.h"

extern "C" {
int vc_lwip_init(vc_engine_t*) { return 0; }
void vc_lwip_teardown(void) {}
void vc_lwip_check_timeouts(void) {}
void vc_tun_input_packet(vc_engine_t*, const uint8_t*, size_t) {}
void vc_tun_write_counters(uint64_t* ok, uint64_t* drop) {
  if (ok != nullptr) *ok = 0;
  if (drop != nullptr) *drop = 0;
}
void vc_tun_write_packet(const uint8_t*, size_t) {}
int vc_passthrough_has_addr(uint32_t) { return 0; }
void vc_flow_free_closed(void) {}
void vc_flow_resume_deferred(void) {}
void vc_flow_connect_timeouts(void) {}
void vc_flow_early_start_tick(void) {}
void vc_flow_shutdown_all(void) {}
void vc_udp_free_parked(void) {}
void vc_udp_reap_idle(void) {}
size_t vc_udp_shed_idle(uint32_t) { return 0; }
void vc_count_sessions(size_t* flows, size_t* udp) {
  if (flows != nullptr) *flows = 0;
  if (udp != nullptr) *udp = 0;
}
void vc_dns_housekeeping(void) {}
size_t vc_dns_cache_flush(void) { return 0; }
void vc_mitm_script_pump(void) {}
void vc_mitm_stats(size_t* sessions, size_t* capture_bytes, uint64_t* declined) {
  if (sessions != nullptr) *sessions = 0;
  if (capture_bytes != nullptr) *capture_bytes = 0;
  if (declined != nullptr) *declined = 0;
}
size_t vc_mitm_shed(void) { return 0; }
int vc_mitm_set_ca(const uint8_t*, size_t, const uint8_t*, size_t) { return -1; }
void vc_group_prober_tick(void) {}
void vc_group_prober_reset(void) {}
void vc_rewrites_install(const vc_config_t*) {}
void vc_rewrites_free(void) {}
size_t vc_mux_pool_drop_idle(void) { return 0; }
void vc_mux_pool_free_all(void) {}
size_t vc_anytls_pool_drop_all(void) { return 0; }
void vc_anytls_pool_free_all(void) {}
void vc_stream_queue_counters(size_t* layers, size_t* bytes, size_t* vmess, size_t* ws) {
  if (layers != nullptr) *layers = 0;
  if (bytes != nullptr) *bytes = 0;
  if (vmess != nullptr) *vmess = 0;
  if (ws != nullptr) *ws = 0;
}
int vc_quic_transport_poll(vc_stream_t*, int) { return 0; }
int vc_quic_transport_handshake_step(vc_stream_t*) { return -1; }
void vc_flow_pump_down_polled(void) {}
}
