// The TCP flow manager: every client TCP connection of the tunnel becomes
// one flow between the stack's connection and an outbound stream chain.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tun/tun_io.h"

typedef struct vc_engine vc_engine_t;

extern "C" {
size_t vc_flow_count(vc_engine_t* engine);
// vc_flow_write_scheduled is declared with the TUN reader that calls it
// (tun/tun_io.h).

// The engine's entries (loop thread): frees closed flows, resumes those
// whose chain can take bytes again, ends dials past their deadline, starts
// early flows, closes every flow, pumps polled flows toward the client.
void vc_flow_free_closed(vc_engine_t* engine);
void vc_flow_resume_deferred(vc_engine_t* engine);
void vc_flow_connect_timeouts(vc_engine_t* engine);
void vc_flow_early_start_tick(vc_engine_t* engine);
void vc_flow_shutdown_all(vc_engine_t* engine);
void vc_flow_pump_down_polled(vc_engine_t* engine);
// The trace sampling rule for relayed bytes: the first chunk, then every
// chunk that crosses 1 KiB x 4^k.
int vc_log_sample_due(uint64_t total_before, size_t chunk);
}
