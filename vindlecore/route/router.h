// The rule router: which policy a new connection takes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "route/config.h"
#include "route/regex.h"

extern "C" {

typedef struct vc_route_ctx {
  int32_t network;  // 1 TCP, 2 UDP, 0 unknown
  const char* src_addr;
  uint16_t src_port;
  uint16_t in_port;
} vc_route_ctx_t;

typedef struct vc_router vc_router_t;
typedef struct vc_geodb vc_geodb_t;
typedef struct vc_logic_node vc_logic_node_t;

vc_router_t* vc_router_new(const vc_config_t* config);
void vc_router_free(vc_router_t* router);
// The policy name, or null when the matching rule has no action (callers treat null as "proxy").
const char* vc_router_match(vc_router_t* router, const char* host, const char* addr, uint16_t port,
                            const vc_route_ctx_t* ctx);

vc_geodb_t* vc_geodb_open(const char* file);
void vc_geodb_close(vc_geodb_t* db);
const char* vc_geoip_country(vc_geodb_t* db, const char* addr);
const char* vc_geoip_asn(vc_geodb_t* db, const char* addr);

vc_logic_node_t* vc_logic_parse(const char* text);
void vc_logic_free(vc_logic_node_t* node);
}

namespace vc {
// The single-rule matcher, exposed for tests and the logical evaluator.
bool rule_matches(vc_router_t* router, int type, const char* value, const char* host, const char* addr, uint16_t port,
                  const vc_route_ctx_t* ctx);
bool wildcard_match(const char* pattern, const char* text);
// A router whose GeoIP databases are looked for in `geoip_dir` (empty:
// only where their names point); vc_router_new looks in VINDLE_GEOIP_DIR.
vc_router_t* router_new(const vc_config_t* config, const std::string& geoip_dir);
// The GeoIP database `file`, else the file of that name in `directory`.
vc_geodb_t* geodb_open(const char* file, const std::string& directory);
// A router that tests address-block rules one by one, as routers did before
// the prefix index: for comparisons (tests, benchmarks).
vc_router_t* router_new_scanning_addresses(const vc_config_t* config);
// Bytes the router's indexes hold (not counting the configuration).
size_t router_index_memory(const vc_router_t* router);

// The destination as routing sees it: one trailing dot removed from a name,
// a name that is an address literal routed as the address, brackets dropped
// and IPv4-mapped IPv6 addresses written as IPv4. host and addr are
// repointed into buf where they change; true when anything changed.
struct RouteTargetText {
  char host[256];
  char addr[64];
};
bool route_canonical_target(const char*& host, const char*& addr, RouteTargetText& buf);

// The URL-REGEX and USER-AGENT rules of one configuration, compiled once
// with the rest of its HTTP rules and immutable afterwards: interception
// reads them from the set its session took, so every engine sees only the
// rules of its own configuration.
class HttpRules {
 public:
  HttpRules() = default;
  // Patterns that do not compile are left out, with a log line.
  explicit HttpRules(const vc_config_t* config);

  bool any() const { return !urls_.empty() || !agents_.empty(); }
  // The action of the first URL rule matching `url`, else of the first
  // agent rule matching `user_agent`; null when none does (either may be null).
  const char* match(const char* url, const char* user_agent) const;

 private:
  struct RegexFree {
    void operator()(vc_regex_t* re) const noexcept { vc_regex_free(re); }
  };
  struct UrlRule {
    std::unique_ptr<vc_regex_t, RegexFree> re;
    char action[64];
  };
  struct AgentRule {
    char pattern[256];
    char action[64];
  };
  std::vector<UrlRule> urls_;
  std::vector<AgentRule> agents_;
};
}  // namespace vc
