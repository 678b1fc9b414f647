// The engine's lifecycle entries over its record (common/engine_record.h).
#pragma once

#include <stddef.h>

#include "common/engine_record.h"
#include "common/log.h"
#include "engine/internal_api.h"
#include "loop/loop.h"
#include "route/config.h"
#include "route/router.h"
#include "vindlecore/vindlecore.h"

namespace vc {
// The loop thread's body: registers the TUN, the per-pass hooks and the
// housekeeping timers, runs the loop until stopped, then closes every flow.
void run_engine_loop(vc_engine_t* engine);
// Housekeeping of the statistics entries, run by the loop once a second.
void stats_snapshot(vc_engine_t* engine);
// The host's requests, run on the loop: each request posts its run
// (vc_engine_request_recycle, vc_engine_network_changed), and the loop takes
// up at its start those made before it existed.
size_t recycle_memory(vc_engine_t* engine);
void apply_network_change(vc_engine_t* engine);
void take_pending_requests(vc_engine_t* engine);
// Resident size in bytes, or 0 when unknown.
size_t resident_bytes();
}  // namespace vc
