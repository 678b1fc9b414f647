// Hooks into layers of the engine that are built separately (the tunnel
// device and TCP/IP stack, TCP flows, UDP sessions, DNS, interception,
// rewrites, pools). Each entry is a no-op here until its
// layer lands and takes the definition over from pending_parts.cc.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "route/config.h"
#include "stream/stream.h"
#include "vindlecore/vindlecore.h"

typedef struct vc_loop vc_loop_t;

extern "C" {
int vc_lwip_init(vc_engine_t* engine);
void vc_lwip_teardown(vc_engine_t* engine);
void vc_lwip_check_timeouts(void);
void vc_tun_input_packet(vc_engine_t* engine, const uint8_t* frame, size_t length);
void vc_tun_write_counters(vc_engine_t* engine, uint64_t* ok, uint64_t* drop);
void vc_flow_free_closed(vc_engine_t* engine);
void vc_flow_resume_deferred(vc_engine_t* engine);
void vc_flow_connect_timeouts(vc_engine_t* engine);
void vc_flow_early_start_tick(vc_engine_t* engine);
void vc_flow_shutdown_all(vc_engine_t* engine);
void vc_udp_free_parked(vc_engine_t* engine);
void vc_udp_reap_idle(vc_engine_t* engine);
size_t vc_udp_shed_idle(vc_engine_t* engine, uint32_t idle_ms);
void vc_count_sessions(vc_engine_t* engine, size_t* flows, size_t* udp);
void vc_dns_housekeeping(void);
void vc_mitm_script_pump(vc_engine_t* engine);
void vc_mitm_stats(vc_engine_t* engine, size_t* sessions, size_t* capture_bytes, uint64_t* declined);
size_t vc_mitm_shed(vc_engine_t* engine);
void vc_group_prober_tick(vc_engine_t* engine);
// 1 while a probe cycle is running: its streams are driven by polling.
int vc_group_prober_busy(vc_engine_t* engine);
void vc_group_prober_reset(vc_engine_t* engine);
// The HTTP rules of relays made without an engine (tests, benchmarks).
void vc_rewrites_install(const vc_config_t* config);
void vc_rewrites_free(void);
void vc_stream_queue_counters(size_t* layers, size_t* bytes);
// Flow manager: pumps toward the client every polled flow whose top layer reads.
void vc_flow_pump_down_polled(vc_engine_t* engine);
}
