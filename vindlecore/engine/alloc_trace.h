// The allocation tracer: while it runs, heap blocks within a size range are
// attributed to the call site that made them, and the statistics log the call
// sites holding the most live blocks. It sees allocations through
// vc_alloc_trace_hook, which the allocator interposer of a diagnostics build
// (VINDLE_ALLOC_TRACE) calls for every malloc, free and realloc of the
// process. Its tables count the process, so it is a library of its own
// (vindle::alloc_trace) that diagnostics builds link into every program;
// the engine's statistics ask for a report only when the program has it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vindlecore/vindlecore.h"

extern "C" {
// Event bits of the hook: a new block, a freed block, both for a reallocation.
enum { VC_ALLOC_EVENT_ALLOCATE = 2, VC_ALLOC_EVENT_DEALLOCATE = 4 };

// Starts when not running; a non-zero bound replaces the stored one. Clears the tables.
void vc_alloc_trace_start(size_t smallest, size_t largest);
void vc_alloc_trace_stop(void);
// A new block `result` of `arg1` bytes (allocate), a freed block `arg1`
// (deallocate), or both for a reallocation (old block `arg1`, new size `arg2`).
void vc_alloc_trace_hook(uint32_t type, uintptr_t zone, uintptr_t arg1, uintptr_t arg2, uintptr_t result);
// Hands `sink` a warning line for each of the `n` call sites with the most
// live blocks (nothing while stopped).
void vc_alloc_trace_report(int n, vc_log_cb sink, void* ud);
}

namespace vc::alloc_trace {

inline constexpr size_t kCallSites = 512;
inline constexpr size_t kSlots = 65536;
inline constexpr size_t kProbes = 32;
inline constexpr size_t kKeyFrames = 6;

// The hook's table work for a new block with an already captured call-site
// key (tests give synthetic keys).
void record_block(uintptr_t block, size_t size, const uintptr_t (&key)[kKeyFrames]);
void forget_block(uintptr_t block);
size_t live_blocks_total();
uint64_t dropped();

}  // namespace vc::alloc_trace
