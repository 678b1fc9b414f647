#include "engine/alloc_trace.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <string.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace vc::alloc_trace {
namespace {

struct CallSite {
  uintptr_t key[kKeyFrames];
  uint64_t live;
  uint64_t total;
};
struct Slot {
  uintptr_t block;
  uint32_t site;
};

// Fixed tables made with the process: the hook never allocates.
struct Tables {
  std::atomic_flag lock = ATOMIC_FLAG_INIT;
  std::atomic<bool> active{false};
  size_t smallest = 1;
  size_t largest = SIZE_MAX;
  CallSite sites[kCallSites];
  size_t site_count = 0;
  Slot slots[kSlots];
  uint64_t dropped = 0;
};
Tables g_tables;

struct Locked {
  Locked() {
    while (g_tables.lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~Locked() { g_tables.lock.clear(std::memory_order_release); }
};

size_t slot_of(uintptr_t p) { return ((p >> 20) ^ (p >> 4)) % kSlots; }

}  // namespace

void record_block(uintptr_t block, size_t size, const uintptr_t (&key)[kKeyFrames]) {
  Tables& t = g_tables;
  if (!t.active.load(std::memory_order_relaxed) || block == 0 || size < t.smallest || size > t.largest) return;
  Locked guard;
  size_t site = t.site_count;
  for (size_t i = 0; i < t.site_count; ++i) {
    if (memcmp(t.sites[i].key, key, sizeof key) == 0) {
      site = i;
      break;
    }
  }
  if (site == t.site_count) {
    if (t.site_count >= kCallSites) return;  // not traced at all
    memcpy(t.sites[site].key, key, sizeof key);
    t.sites[site].live = t.sites[site].total = 0;
    ++t.site_count;
  }
  ++t.sites[site].live;
  ++t.sites[site].total;
  size_t at = slot_of(block);
  for (size_t i = 0; i < kProbes; ++i) {
    Slot& s = t.slots[(at + i) % kSlots];
    if (s.block == 0) {
      s.block = block;
      s.site = static_cast<uint32_t>(site);
      return;
    }
  }
  ++t.dropped;
}

void forget_block(uintptr_t block) {
  Tables& t = g_tables;
  if (!t.active.load(std::memory_order_relaxed) || block == 0) return;
  Locked guard;
  size_t at = slot_of(block);
  for (size_t i = 0; i < kProbes; ++i) {
    Slot& s = t.slots[(at + i) % kSlots];
    if (s.block != block) continue;
    if (s.site < t.site_count && t.sites[s.site].live > 0) --t.sites[s.site].live;
    s.block = 0;
    return;
  }
}

size_t live_blocks_total() {
  Locked guard;
  size_t n = 0;
  for (size_t i = 0; i < g_tables.site_count; ++i) n += g_tables.sites[i].live;
  return n;
}

uint64_t dropped() {
  Locked guard;
  return g_tables.dropped;
}

}  // namespace vc::alloc_trace

extern "C" {

void vc_alloc_trace_start(size_t smallest, size_t largest) {
  using namespace vc::alloc_trace;
  if (g_tables.active.load()) return;
  {
    Locked guard;
    if (smallest != 0) g_tables.smallest = smallest;
    if (largest != 0) g_tables.largest = largest;
    memset(g_tables.sites, 0, sizeof g_tables.sites);
    memset(g_tables.slots, 0, sizeof g_tables.slots);
    g_tables.site_count = 0;
    g_tables.dropped = 0;
  }
  g_tables.active.store(true);
}

void vc_alloc_trace_stop(void) { vc::alloc_trace::g_tables.active.store(false); }

void vc_alloc_trace_hook(uint32_t type, uintptr_t, uintptr_t arg1, uintptr_t arg2, uintptr_t result) {
  using namespace vc::alloc_trace;
  if (!g_tables.active.load(std::memory_order_relaxed)) return;
  if ((type & VC_ALLOC_EVENT_DEALLOCATE) != 0 && arg1 != 0) forget_block(arg1);
  if ((type & VC_ALLOC_EVENT_ALLOCATE) != 0 && result != 0) {
    size_t size = (type & VC_ALLOC_EVENT_DEALLOCATE) != 0 ? arg2 : arg1;
    if (size < g_tables.smallest || size > g_tables.largest) return;
    void* frames[10] = {};
    int n = backtrace(frames, 10);
    uintptr_t key[kKeyFrames] = {};
    for (int i = 3; i < n && i < 9; ++i) key[i - 3] = reinterpret_cast<uintptr_t>(frames[i]);
    record_block(result, size, key);
  }
}

void vc_alloc_trace_report(int n, vc_log_cb sink, void* ud) {
  using namespace vc::alloc_trace;
  if (sink == nullptr || !g_tables.active.load()) return;
  CallSite picked[16];
  int count = 0;
  uint64_t dropped_now = 0;
  {
    Locked guard;
    bool taken[kCallSites] = {};
    for (int place = 0; place < n && place < 16; ++place) {
      size_t best = kCallSites;
      for (size_t i = 0; i < g_tables.site_count; ++i)
        if (!taken[i] && g_tables.sites[i].live > 0 && (best == kCallSites || g_tables.sites[i].live > g_tables.sites[best].live))
          best = i;
      if (best == kCallSites) break;
      taken[best] = true;
      picked[count++] = g_tables.sites[best];
    }
    dropped_now = g_tables.dropped;
  }
  // Names are resolved outside the lock.
  for (int place = 0; place < count; ++place) {
    std::string names;
    for (uintptr_t frame : picked[place].key) {
      if (frame == 0) continue;
      Dl_info info{};
      const char* name = dladdr(reinterpret_cast<void*>(frame), &info) != 0 && info.dli_sname != nullptr ? info.dli_sname : "?";
      if (!names.empty()) names += " < ";
      names += name;
      if (names.size() > 512) {
        names.resize(512);
        break;
      }
    }
    char line[640];
    snprintf(line, sizeof line, "[MEM] live#%d %zu blocks (%zu ever) %s", place + 1,
             static_cast<size_t>(picked[place].live), static_cast<size_t>(picked[place].total), names.c_str());
    sink(ud, 3, line);
  }
  if (dropped_now != 0) {
    char line[96];
    snprintf(line, sizeof line, "[MEM] alloc-trace dropped %zu (ptr table full)", static_cast<size_t>(dropped_now));
    sink(ud, 3, line);
  }
}

}  // extern "C"
