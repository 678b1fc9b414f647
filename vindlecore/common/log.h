// Engine log sinks and clocks. Lines start with a bracketed component tag;
// levels: 0 trace, 1 debug, 2 info, 3 warning, 4 error.
#pragma once

#include "vindlecore/vindlecore.h"

namespace vc {

// The process-wide sink (callback, user data, threshold).
void set_process_log_sink(vc_log_cb cb, void* ud);
void set_process_log_threshold(int32_t level);
bool process_log_enabled(int32_t level);

// Wall-clock seconds used by expiring tables; tests may replace the source.
using WallSecondsFn = int64_t (*)();
void set_wall_seconds_source(WallSecondsFn fn);
int64_t wall_seconds();

// Milliseconds of the monotonic clock, for time-outs and idle limits.
uint64_t monotonic_ms();

}  // namespace vc
