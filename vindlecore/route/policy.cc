#include "route/policy.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "common/log.h"

namespace vc {

uint64_t fnv1a64(const void* data, size_t n, uint64_t h) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ULL;
  }
  return h;
}

int32_t jump_hash(uint64_t key, int32_t buckets) {
  if (buckets <= 0) return 0;
  int64_t b = -1, j = 0;
  while (j < buckets) {
    b = j;
    key = key * 2862933555777941757ULL + 1;
    j = static_cast<int64_t>(static_cast<double>(b + 1) * (static_cast<double>(1LL << 31) /
                                                           static_cast<double>((key >> 33) + 1)));
  }
  return static_cast<int32_t>(b);
}

int32_t group_selected(const vc_policy_group_t* g) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(g->selected)).load(std::memory_order_relaxed);
}
void group_set_selected(vc_policy_group_t* g, int32_t index) {
  std::atomic_ref<int32_t>(g->selected).store(index, std::memory_order_relaxed);
}
int32_t group_latency(const vc_policy_group_t* g, int i) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(g->latency[i])).load(std::memory_order_relaxed);
}
void group_set_latency(vc_policy_group_t* g, int i, int32_t ms) {
  std::atomic_ref<int32_t>(g->latency[i]).store(ms, std::memory_order_relaxed);
}

namespace {

bool usable(const vc_policy_group_t* g, int i) { return i >= 0 && i < g->member_count && group_latency(g, i) != -2; }

int first_usable(const vc_policy_group_t* g) {
  for (int i = 0; i < g->member_count; ++i) {
    if (usable(g, i)) return i;
  }
  return -1;
}

}  // namespace

}  // namespace vc

// Entries are taken under a lock: any thread that holds the configuration may
// resolve a policy name.
struct vc_sticky_table {
  struct Entry {
    uint64_t hash = 0;
    int32_t index = 0;
    int64_t expiry = 0;
  };
  std::mutex mutex;
  Entry entries[1024];
  vc::WallSecondsFn now_s = &vc::system_wall_seconds;
};

std::shared_ptr<vc_sticky_table> vc::sticky_table_new(WallSecondsFn now_s) {
  auto* table = new (std::nothrow) vc_sticky_table;
  if (table == nullptr) return nullptr;
  if (now_s != nullptr) table->now_s = now_s;
  return std::shared_ptr<vc_sticky_table>(table);
}

using namespace vc;

namespace {
// Built on first use, never changed, and never destroyed (flows on other
// threads may still hold it while the process exits).
const vc_outbound_t& direct() {
  static const vc_outbound_t* o = [] {
    auto* d = new vc_outbound_t{};
    d->tag = "direct";
    return d;
  }();
  return *o;
}

const vc_policy_group_t* find_group(const vc_config_t* cfg, const char* name) {
  for (const auto& g : cfg->groups) {
    if (g.name == name) return &g;
  }
  return nullptr;
}
}  // namespace

extern "C" const vc_outbound_t* vc_direct_outbound(void) { return &direct(); }

extern "C" int vc_group_pick(const vc_policy_group_t* g) {
  if (g == nullptr || g->member_count <= 0) return -1;
  int32_t sel = group_selected(g);
  bool sel_valid = sel >= 0 && sel < g->member_count;
  switch (g->type) {
    case VC_GROUP_SELECT:
      return sel_valid ? sel : 0;
    case VC_GROUP_URL_TEST: {
      if (sel_valid && group_latency(g, sel) >= 0) return sel;
      int best = -1;
      for (int i = 0; i < g->member_count; ++i) {
        int32_t l = group_latency(g, i);
        if (l >= 0 && (best < 0 || l < group_latency(g, best))) best = i;
      }
      if (best >= 0) return best;
      return sel_valid ? sel : 0;
    }
    case VC_GROUP_FALLBACK:
      for (int i = 0; i < g->member_count; ++i) {
        if (group_latency(g, i) != -2) return i;
      }
      return 0;
    default:
      return -1;
  }
}

extern "C" int vc_group_pick_balanced(vc_policy_group_t* g, vc_sticky_table_t* sticky, const char* destination,
                                      const char* source) {
  if (g == nullptr || g->member_count <= 0) return -1;
  int n = g->member_count;
  bool have_dest = destination != nullptr && destination[0] != '\0';
  if (g->strategy == VC_LB_ROUND_ROBIN || !have_dest) {
    int cursor = static_cast<int>(static_cast<uint32_t>(g->cursor) % static_cast<uint32_t>(n));
    int chosen = cursor;
    for (int k = 0; k < n; ++k) {
      int i = (cursor + k) % n;
      if (usable(g, i)) {
        chosen = i;
        break;
      }
    }
    g->cursor = (chosen + 1) % n;
    return chosen;
  }
  if (g->strategy == VC_LB_CONSISTENT_HASH) {
    uint64_t h = fnv1a64(destination, strlen(destination));
    for (uint64_t k = 0; k <= 4; ++k) {
      int c = jump_hash(h + k, n);
      if (usable(g, c)) return c;
    }
    int f = first_usable(g);
    return f >= 0 ? f : 0;
  }
  // Sticky sessions: the key is the group, the source and the destination, so
  // two groups never share an entry.
  uint64_t h = fnv1a64(g->name.data(), g->name.size());
  h = fnv1a64("\0", 1, h);
  if (source != nullptr) h = fnv1a64(source, strlen(source), h);
  h = fnv1a64("\0", 1, h);
  h = fnv1a64(destination, strlen(destination), h);
  int64_t now = sticky != nullptr ? sticky->now_s() : system_wall_seconds();
  vc_sticky_table::Entry none;
  std::unique_lock<std::mutex> lock;
  if (sticky != nullptr) lock = std::unique_lock(sticky->mutex);
  vc_sticky_table::Entry& e = sticky != nullptr ? sticky->entries[h & 1023u] : none;
  int candidate = (e.hash == h && e.expiry > now) ? e.index : jump_hash(h, n);
  if (candidate < 0 || candidate >= n) return candidate;
  if (!usable(g, candidate)) {
    candidate = -1;
    for (uint64_t k = 1; k <= 4 && candidate < 0; ++k) {
      int c = jump_hash(h + k * 0x9e3779b97f4a7c15ULL, n);
      if (usable(g, c)) candidate = c;
    }
    if (candidate < 0) candidate = first_usable(g);
    if (candidate < 0) return 0;
  }
  e = vc_sticky_table::Entry{h, candidate, now + 600};
  return candidate;
}

extern "C" const vc_outbound_t* vc_config_resolve_outbound(const vc_config_t* cfg, const char* name, int depth,
                                                           const char* destination, const char* source) {
  if (cfg == nullptr) return nullptr;
  if (depth >= 9 || name == nullptr) return &cfg->primary;
  int steps = 0;
  while (name[0] != '\0' && strcmp(name, "proxy") != 0) {
    for (const auto& o : cfg->outbounds) {
      if (o.tag == name) return &o;
    }
    if (depth >= 1 && strcasecmp(name, "DIRECT") == 0) return &direct();
    const vc_policy_group_t* g = find_group(cfg, name);
    if (g == nullptr || steps >= 8) break;
    int idx = g->type == VC_GROUP_LOAD_BALANCE
                  ? vc_group_pick_balanced(const_cast<vc_policy_group_t*>(g), cfg->sticky.get(), destination, source)
                  : vc_group_pick(g);
    if (g->member_count <= 0) break;
    if (idx < 0 || idx >= g->member_count) idx = 0;
    name = g->members[idx].c_str();
    ++depth;
    ++steps;
  }
  return &cfg->primary;
}

extern "C" const vc_outbound_t* vc_config_find_outbound(const vc_config_t* cfg, const char* name) {
  return vc_config_resolve_outbound(cfg, name, 0, nullptr, nullptr);
}

extern "C" const vc_outbound_t* vc_config_lookup_outbound(const vc_config_t* cfg, const char* name) {
  if (cfg == nullptr || name == nullptr) return nullptr;
  for (int step = 0; step < 9 && name[0] != '\0'; ++step) {
    for (const auto& o : cfg->outbounds)
      if (o.tag == name) return &o;
    if (strcasecmp(name, "DIRECT") == 0) return &direct();
    const vc_policy_group_t* g = find_group(cfg, name);
    if (g == nullptr || g->member_count <= 0) return nullptr;
    int idx = g->type == VC_GROUP_LOAD_BALANCE
                  ? vc_group_pick_balanced(const_cast<vc_policy_group_t*>(g), cfg->sticky.get(), nullptr, nullptr)
                  : vc_group_pick(g);
    if (idx < 0 || idx >= g->member_count) idx = 0;
    name = g->members[idx].c_str();
  }
  return nullptr;
}

extern "C" const vc_outbound_t* vc_config_pick_outbound(const vc_config_t* cfg, const char* name,
                                                        const char* destination, const char* source) {
  return vc_config_resolve_outbound(cfg, name, 0, destination, source);
}

extern "C" const char* vc_policy_leaf_name(const vc_config_t* cfg, const char* name) {
  if (name == nullptr) return nullptr;
  const char* current = name;
  for (int step = 0; step < 9; ++step) {
    if (strcasecmp(current, "DIRECT") == 0) return "direct";
    if (strcasecmp(current, "REJECT") == 0 || strncasecmp(current, "REJECT-", 7) == 0) return "reject";
    const vc_policy_group_t* g = cfg != nullptr ? find_group(cfg, current) : nullptr;
    if (g == nullptr || g->member_count <= 0 || g->type == VC_GROUP_LOAD_BALANCE) return name;
    int idx = vc_group_pick(g);
    if (idx < 0 || idx >= g->member_count) return name;
    current = g->members[idx].c_str();
  }
  return name;
}

extern "C" void vc_group_urltest_reselect(vc_policy_group_t* g) {
  if (g == nullptr || g->member_count <= 0) return;
  int best = -1;
  for (int i = 0; i < g->member_count; ++i) {
    int32_t l = group_latency(g, i);
    if (l >= 0 && (best < 0 || l < group_latency(g, best))) best = i;
  }
  if (best < 0) return;
  int32_t sel = group_selected(g);
  if (sel < 0 || sel >= g->member_count || group_latency(g, sel) < 0) {
    group_set_selected(g, best);
    return;
  }
  int32_t tol = g->tolerance_ms >= 1 ? g->tolerance_ms : 0;
  if (best != sel && static_cast<int64_t>(group_latency(g, best)) + tol < group_latency(g, sel)) {
    vc_logf(2, "[GROUP] %s url-test switch %d(%dms) -> %d(%dms)", g->name.c_str(), sel, group_latency(g, sel), best,
            group_latency(g, best));
    group_set_selected(g, best);
  }
}
