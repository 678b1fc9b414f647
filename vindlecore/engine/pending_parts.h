// Hooks into layers of the engine that are built separately (interception,
// rewrites, group probes, pools). Each entry is a no-op here until its
// layer lands and takes the definition over from pending_parts.cc. The
// tunnel device and stack, the TCP flows and the UDP sessions declare their
// entries in their own headers (included here).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "flow/flow.h"
#include "flow/udp_session.h"
#include "route/config.h"
#include "stream/stream.h"
#include "tun/tun_io.h"
#include "vindlecore/vindlecore.h"

typedef struct vc_loop vc_loop_t;

extern "C" {
void vc_mitm_script_pump(vc_engine_t* engine);
void vc_mitm_stats(vc_engine_t* engine, size_t* sessions, size_t* capture_bytes, uint64_t* declined);
size_t vc_mitm_shed(vc_engine_t* engine);
void vc_group_prober_tick(vc_engine_t* engine);
// 1 while a probe cycle is running: its streams are driven by polling.
int vc_group_prober_busy(vc_engine_t* engine);
void vc_group_prober_reset(vc_engine_t* engine);
// A reload keeps what was measured: each probed group of `to` that is the
// same group in `from` (name, type, test URL, members and their servers)
// takes its members' probe results, so a fallback does not fall back to a
// failed first member until the next cycle.
void vc_group_prober_carry(const vc_config_t* from, vc_config_t* to);
void vc_stream_queue_counters(size_t* layers, size_t* bytes);
}
