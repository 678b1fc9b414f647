// Diagnostics builds only (VINDLE_ALLOC_TRACE, never with the sanitizers):
// the process's malloc, free, calloc and realloc go to the C library's own
// entry points and report each event to the allocation tracer. A per-thread
// guard keeps the tracer's own work (stack capture) from reporting itself.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "alloc_trace.h"  // beside it: compiled into each program, which sees no engine headers

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* block);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
}

namespace {
thread_local bool t_inside = false;

struct Guard {
  bool outer = !t_inside;
  Guard() { t_inside = true; }
  ~Guard() {
    if (outer) t_inside = false;
  }
};
}  // namespace

extern "C" {

void* malloc(size_t size) noexcept {
  void* p = __libc_malloc(size);
  if (!t_inside) {
    Guard g;
    vc_alloc_trace_hook(VC_ALLOC_EVENT_ALLOCATE, 0, size, 0, reinterpret_cast<uintptr_t>(p));
  }
  return p;
}

void* calloc(size_t count, size_t size) noexcept {
  void* p = __libc_calloc(count, size);
  if (!t_inside) {
    Guard g;
    vc_alloc_trace_hook(VC_ALLOC_EVENT_ALLOCATE, 0, count * size, 0, reinterpret_cast<uintptr_t>(p));
  }
  return p;
}

void* realloc(void* block, size_t size) noexcept {
  void* p = __libc_realloc(block, size);
  if (!t_inside) {
    Guard g;
    vc_alloc_trace_hook(VC_ALLOC_EVENT_ALLOCATE | VC_ALLOC_EVENT_DEALLOCATE, 0, reinterpret_cast<uintptr_t>(block),
                        size, reinterpret_cast<uintptr_t>(p));
  }
  return p;
}

void free(void* block) noexcept {
  if (!t_inside && block != nullptr) {
    Guard g;
    vc_alloc_trace_hook(VC_ALLOC_EVENT_DEALLOCATE, 0, reinterpret_cast<uintptr_t>(block), 0, 0);
  }
  __libc_free(block);
}

}  // extern "C"

// VC_ALLOC_TRACE=SMALLEST-LARGEST (bytes) starts the tracer with the process.
__attribute__((constructor)) static void start_from_environment() {
  const char* range = getenv("VC_ALLOC_TRACE");
  if (range == nullptr) return;
  char* end = nullptr;
  unsigned long smallest = strtoul(range, &end, 10);
  unsigned long largest = end != nullptr && *end == '-' ? strtoul(end + 1, nullptr, 10) : 0;
  vc_alloc_trace_start(smallest, largest);
}
