#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "dns/name_cache.h"
#include "chain/session_pools.h"
#include "common/log.h"
#include "engine/engine_state.h"
#include "engine/pending_parts.h"
#include "route/policy.h"
#include "vpn/vpn_services.h"

// The allocation tracer, in the program only in diagnostics builds
// (vindle::alloc_trace): null elsewhere.
extern "C" __attribute__((weak)) void vc_alloc_trace_report(int n, vc_log_cb sink, void* ud);

namespace {

void engine_line(void* engine, int32_t level, const char* text) {
  vc_engine_log(static_cast<vc_engine_t*>(engine), level, text);
}

// The system allocator offers no walk of its blocks, so the histogram has
// nothing to show; the line is still written when asked for, so that the
// host sees the request was honoured.
void heap_histogram_log(vc_engine_t* e) {
  if (getenv("VC_HEAP_HIST") == nullptr) return;
  vc_engine_logf(e, 3, "[MEM] heap top buckets: %s", "");
}

void append_json_text(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

const char* group_type_name(int32_t type) {
  switch (type) {
    case VC_GROUP_SELECT: return "select";
    case VC_GROUP_URL_TEST: return "url-test";
    case VC_GROUP_FALLBACK: return "fallback";
    case VC_GROUP_LOAD_BALANCE: return "load-balance";
    default: return "other";
  }
}

std::string groups_json(const vc_config_t* cfg) {
  std::string out = "{\"groups\":[";
  bool first = true;
  for (const auto& g : cfg->groups) {
    if (!first) out += ',';
    first = false;
    out += "{\"name\":";
    append_json_text(out, g.name);
    out += ",\"type\":\"";
    out += group_type_name(g.type);
    out += '"';
    int pick = g.type == VC_GROUP_LOAD_BALANCE ? -1 : vc_group_pick(&g);
    if (pick >= 0 && pick < g.member_count) {
      out += ",\"pick\":";
      append_json_text(out, g.members[pick]);
    }
    out += ",\"members\":[";
    for (int k = 0; k < g.member_count && k < VC_GROUP_MAX_MEMBERS; ++k) {
      if (k > 0) out += ',';
      out += "{\"name\":";
      append_json_text(out, g.members[k]);
      out += ",\"latency\":";
      out += std::to_string(vc::group_latency(&g, k));
      out += '}';
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

// The C library's heap is the process's: its counters and its trim are
// taken by one engine at a time. (The first of these calls sets the heap up
// when nothing else has, as under the sanitizers' allocator; two loops
// doing that at once crashed in it.)
std::mutex& heap_mutex() {
  static std::mutex m;
  return m;
}

struct mallinfo2 heap_info() {
  std::lock_guard lock(heap_mutex());
  return mallinfo2();
}

}  // namespace

namespace vc {

size_t resident_bytes() {
  FILE* f = fopen("/proc/self/statm", "re");
  if (f == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  int n = fscanf(f, "%lu %lu", &size, &resident);
  fclose(f);
  if (n != 2) return 0;
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void stats_snapshot(vc_engine_t* e) {
  if (e == nullptr) return;
  size_t flows = 0, udp = 0;
  vc_count_sessions(e, &flows, &udp);
  e->stats.conns.exchange(flows);
  e->stats.udp.exchange(udp);
  size_t sessions = 0, cap = 0;
  uint64_t declined = 0;
  vc_mitm_stats(e, &sessions, &cap, &declined);
  e->stats.mitm.exchange(sessions);
  e->stats.mitm_cap.exchange(cap);
  e->stats.declined.exchange(declined);
}

size_t recycle_memory(vc_engine_t* e) {
  if (e == nullptr) return 0;
  int32_t level = e->stats.recycle_level.exchange(0);
  if (level <= 0) return 0;
  size_t released = vc_mitm_shed(e);
  released += vc_udp_shed_idle(e, level >= 2 ? 5000 : 30000);
  struct mallinfo2 before {}, after {};
  {
    std::lock_guard lock(heap_mutex());
    before = mallinfo2();
    malloc_trim(0);
    after = mallinfo2();
  }
  size_t returned = before.fordblks > after.fordblks ? before.fordblks - after.fordblks : 0;
  heap_histogram_log(e);
  size_t flows = 0, udp = 0;
  vc_count_sessions(e, &flows, &udp);
  vc_engine_logf(e, 3, "[MEM] recycle(level=%d): released %d, returned %zuKB, now conns=%zu udp=%zu", level,
                 static_cast<int>(released), returned >> 10, flows, udp);
  return released;
}

void take_pending_requests(vc_engine_t* e) {
  recycle_memory(e);
  apply_network_change(e);
}

void apply_network_change(vc_engine_t* e) {
  if (e == nullptr || e->stats.network_changed.exchange(0) == 0) return;
  size_t flushed = vc_dns_cache_flush(vc::name_cache_of(e)) + vc_vpn_dns_flush(e);
  size_t dropped = e->pools->forget_all();
  vc_engine_logf(e, 3, "[NET] network changed: flushed %zu DNS entries, dropped %zu idle pooled sessions", flushed,
                 dropped);
}

}  // namespace vc

extern "C" {

void vc_engine_get_traffic(vc_engine_t* e, uint64_t* bytes_up, uint64_t* bytes_down) {
  if (bytes_up != nullptr) *bytes_up = e != nullptr ? e->bytes_up.load() : 0;
  if (bytes_down != nullptr) *bytes_down = e != nullptr ? e->bytes_down.load() : 0;
}

void vc_engine_get_stats(vc_engine_t* e, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  buffer[0] = '\0';
  if (e == nullptr) return;
  vc_engine_stats& st = e->stats;
  if (st.stats_calls.fetch_add(1) % 6 == 0) {
    heap_histogram_log(e);
    if (vc_alloc_trace_report != nullptr) vc_alloc_trace_report(5, &engine_line, e);
  }
  struct mallinfo2 mi = heap_info();
  vc_config_t* cfg = e->config.load();
  int rules = cfg != nullptr ? static_cast<int>(cfg->rules.size()) : 0;
  size_t pool = cfg != nullptr ? vc_strpool_bytes(cfg->pool) : 0;
  size_t layers = 0, queued = 0;
  vc_stream_queue_counters(&layers, &queued);
  size_t vmess = e->pools->vmess_live.load(std::memory_order_relaxed);
  size_t ws = e->pools->ws_live.load(std::memory_order_relaxed);
  snprintf(buffer, size,
           "conns=%zu udp=%zu mitm=%zu mitm_cap=%zuKB declined=%llu rules=%d heap_used=%zuKB heap_free=%zuKB "
           "chunks=%zu rulestr=%zuKB outq=%zu/%zuKB vmess=%zu ws=%zu",
           st.conns.load(), st.udp.load(), st.mitm.load(), st.mitm_cap.load() >> 10,
           static_cast<unsigned long long>(st.declined.load()), rules, static_cast<size_t>(mi.uordblks) >> 10,
           static_cast<size_t>(mi.fordblks) >> 10, static_cast<size_t>(mi.ordblks), pool >> 10, layers, queued >> 10,
           vmess, ws);
}

size_t vc_engine_get_groups(vc_engine_t* e, char* buffer, size_t size) {
  // Superseded configurations live until the engine is freed, and the
  // probed fields are read atomically: any thread may read them.
  vc_config_t* cfg = e != nullptr ? e->config.load() : nullptr;
  std::string text = cfg != nullptr ? groups_json(cfg) : std::string("{\"groups\":[]}");
  if (buffer != nullptr && size > 0) {
    if (text.size() < size) {
      memcpy(buffer, text.c_str(), text.size() + 1);
    } else {
      buffer[0] = '\0';
    }
  }
  return text.size();
}

// Requests that come together collapse into one run on the loop: only the
// first of them posts, and the run takes whatever has gathered by then. A
// request made before the loop exists is taken up when it starts
// (vc::take_pending_requests).
int vc_engine_request_recycle(vc_engine_t* e, int32_t level) {
  if (e == nullptr || level <= 0) return 0;
  int32_t cur = e->stats.recycle_level.load();
  while (cur < level && !e->stats.recycle_level.compare_exchange_weak(cur, level)) {
  }
  if (cur == 0) vc::engine_post(e, [e] { vc::recycle_memory(e); });
  return 0;
}

int vc_engine_network_changed(vc_engine_t* e) {
  if (e == nullptr) return -1;
  if (e->stats.network_changed.exchange(1) == 0) vc::engine_post(e, [e] { vc::apply_network_change(e); });
  return 0;
}

}  // extern "C"
