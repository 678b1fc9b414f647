// Policy names to outbounds: groups, tags, "direct", "reject" and "proxy".
#pragma once

#include <memory>

#include "common/log.h"
#include "route/config.h"

extern "C" {
typedef struct vc_sticky_table vc_sticky_table_t;
int vc_group_pick(const vc_policy_group_t* group);
// A load-balance group's member for a connection. Sticky sessions remember
// their choices in `sticky` (null: none remembered).
int vc_group_pick_balanced(vc_policy_group_t* group, vc_sticky_table_t* sticky, const char* destination,
                           const char* source);
const vc_outbound_t* vc_config_resolve_outbound(const vc_config_t* config, const char* name, int depth,
                                                const char* destination, const char* source);
const vc_outbound_t* vc_config_find_outbound(const vc_config_t* config, const char* name);
// The outbound a tag names, through groups' choices; null when it names none
// (where vc_config_find_outbound answers the primary).
const vc_outbound_t* vc_config_lookup_outbound(const vc_config_t* config, const char* name);
const vc_outbound_t* vc_config_pick_outbound(const vc_config_t* config, const char* name, const char* destination,
                                             const char* source);
const char* vc_policy_leaf_name(const vc_config_t* config, const char* name);
// The built-in direct outbound (all zero, tag "direct").
const vc_outbound_t* vc_direct_outbound(void);
// Url-test re-selection after a probe pass.
void vc_group_urltest_reselect(vc_policy_group_t* group);
}

namespace vc {
uint64_t fnv1a64(const void* data, size_t n, uint64_t h = 0x14650fb0739d0383ULL);
int32_t jump_hash(uint64_t key, int32_t buckets);
// Group state shared with host threads.
int32_t group_selected(const vc_policy_group_t* g);
void group_set_selected(vc_policy_group_t* g, int32_t index);
int32_t group_latency(const vc_policy_group_t* g, int i);
void group_set_latency(vc_policy_group_t* g, int i, int32_t ms);
// An empty table of sticky-session choices whose entries expire by now_s
// (null: the system's wall clock); null when out of memory.
std::shared_ptr<vc_sticky_table> sticky_table_new(WallSecondsFn now_s = nullptr);
}  // namespace vc
