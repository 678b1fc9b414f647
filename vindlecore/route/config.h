// The parsed engine configuration.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "route/outbound.h"

struct vc_blockset;
typedef struct vc_blockset vc_blockset_t;
struct vc_sticky_table;

extern "C" {

typedef struct vc_strpool vc_strpool_t;

enum {
  VC_RULE_DOMAIN_SUFFIX = 0, VC_RULE_IP_CIDR = 1, VC_RULE_GEOIP = 2, VC_RULE_FINAL = 3, VC_RULE_DOMAIN = 4,
  VC_RULE_DOMAIN_KEYWORD = 5, VC_RULE_DOMAIN_WILDCARD = 6, VC_RULE_DOMAIN_SET = 7, VC_RULE_IP_CIDR6 = 8,
  VC_RULE_DEST_PORT = 9, VC_RULE_IP_ASN = 10, VC_RULE_USER_AGENT = 11, VC_RULE_URL_REGEX = 12,
  VC_RULE_LOGICAL = 13, VC_RULE_UNKNOWN = 14, VC_RULE_DOMAIN_REGEX = 15, VC_RULE_IP_SUFFIX = 16,
  VC_RULE_NETWORK = 17, VC_RULE_SRC_IP_CIDR = 18, VC_RULE_SRC_PORT = 19, VC_RULE_IN_PORT = 20,
  VC_RULE_GEOSITE = 21, VC_RULE_PROTOCOL = 22,
};

typedef struct vc_rule {
  int32_t type;
  const char* value;   // pooled; never null
  const char* action;  // pooled, or null when absent
} vc_rule_t;

enum { VC_GROUP_SELECT = 0, VC_GROUP_URL_TEST = 1, VC_GROUP_FALLBACK = 2, VC_GROUP_LOAD_BALANCE = 3 };
enum { VC_LB_ROUND_ROBIN = 0, VC_LB_CONSISTENT_HASH = 1, VC_LB_STICKY = 2 };
enum { VC_GROUP_MAX_MEMBERS = 32 };

// Selected index, latencies and cursor change at run time; the host thread
// writes the selected index, so every access goes through std::atomic_ref.
typedef struct vc_policy_group {
  // The group's name and its members' (outbound tags or other groups'
  // names), whole, so that they match the outbounds' whole tags.
  std::string name;
  int32_t type;
  std::string members[VC_GROUP_MAX_MEMBERS];
  int32_t member_count;
  int32_t selected;
  std::string test_url;
  int32_t interval_ms;
  int32_t tolerance_ms;
  int32_t latency[VC_GROUP_MAX_MEMBERS];
  int32_t cursor;
  int32_t strategy;
} vc_policy_group_t;

typedef struct vc_host_override {
  std::string domain;
  std::string address;
} vc_host_override_t;

typedef struct vc_url_rewrite {
  std::string pattern;
  std::string replacement;
  int32_t kind;
} vc_url_rewrite_t;

typedef struct vc_header_rewrite {
  int32_t is_response;
  std::string url_pattern;
  std::string header_name;
  int32_t behaviour;
  std::string value;
} vc_header_rewrite_t;

typedef struct vc_body_rewrite {
  int32_t is_response;
  std::string url_pattern;
  std::string find_pattern;
  std::string replacement;
  int32_t kind;
  std::string json_path;
  std::string value;
} vc_body_rewrite_t;

typedef struct vc_map_local {
  std::string url_pattern;
  std::string file;
  int32_t status_code;
  std::string content_type;
} vc_map_local_t;

typedef struct vc_script_rule {
  int32_t kind;  // 1 response, 0 request
  std::string pattern;
  std::string script_path;
  std::string argument;
  double timeout_s;
  int32_t requires_body;
  int32_t binary_body;
  int32_t max_size;
  void* compiled;
} vc_script_rule_t;

inline constexpr size_t kMaxScriptRules = 64;

enum { VC_BLOCK_QUIC_NONE = 0, VC_BLOCK_QUIC_ALL_PROXY = 1, VC_BLOCK_QUIC_ALL = 2, VC_BLOCK_QUIC_ALWAYS_ALLOW = 3 };

}  // extern "C"

// Numbers configurations as they are made, for what caches facts of one
// (a configuration made later may take a freed one's address).
inline uint64_t vc_config_next_serial() {
  static std::atomic<uint64_t> made{0};
  return ++made;
}

struct vc_config {
  vc_outbound_t primary{};  // first, so a configuration pointer serves as the primary outbound
  const uint64_t serial = vc_config_next_serial();
  std::array<std::string, 4> dns_servers{};
  int32_t dns_server_count = 0;
  std::vector<vc_rule_t> rules;
  vc_strpool_t* pool = nullptr;
  vc_blockset_t* blockset = nullptr;
  std::vector<vc_outbound_t> outbounds;
  std::vector<vc_policy_group_t> groups;
  // The sticky-session choices of its load-balance groups (null when it has
  // none). A reload hands the running table on to the new configuration.
  std::shared_ptr<vc_sticky_table> sticky;
  int32_t mtu = 1500;
  int32_t ipv6 = 0;
  int32_t prefer_ipv6 = 0;
  int32_t icmp_auto_reply = 1;
  int32_t wg_l3_passthrough = 0;
  int32_t tcp_fast_open = 0;
  int32_t tls_fragment = 0;
  int32_t dns_direct_fallback = 0;
  int32_t dns_direct_system = 0;
  int32_t block_quic = 0;
  int32_t udp_unsupported_direct = 0;
  int32_t private_ip_suppressed = 0;
  int32_t allow_dns_svcb = 0;
  int32_t host_header_port = 0;
  int32_t stun_v4_set = 0;
  uint8_t stun_v4[4]{};
  int32_t stun_v6_set = 0;
  uint8_t stun_v6[16]{};
  std::vector<vc_host_override_t> hosts;
  std::vector<vc_url_rewrite_t> url_rewrites;
  std::vector<vc_header_rewrite_t> header_rewrites;
  std::vector<vc_body_rewrite_t> body_rewrites;
  std::vector<vc_map_local_t> map_local;
  std::vector<std::string> always_real_ip;  // lower-cased
  // HTTP script rules, in configuration order (at most kMaxScriptRules).
  std::vector<vc_script_rule_t> scripts;
  // The host's folder of user scripts, and the Lua outbounds' scripts read
  // from it when the configuration was loaded (name to text, which the
  // outbounds naming it share).
  std::string scripts_folder;
  std::map<std::string, std::shared_ptr<const std::string>> lua_scripts;
  int32_t local_proxy_port = 0;
  int32_t local_proxy_allow_lan = 0;
  // Credentials LAN clients must present when set (loopback clients never
  // need them). Never logged.
  std::string local_proxy_username;
  std::string local_proxy_password;

  vc_config() = default;
  ~vc_config();
  vc_config(const vc_config&) = delete;
  vc_config& operator=(const vc_config&) = delete;
};
typedef struct vc_config vc_config_t;

extern "C" {
vc_config_t* vc_config_parse(const char* json);
void vc_config_free(vc_config_t* config);
vc_strpool_t* vc_strpool_new(void);
void vc_strpool_free(vc_strpool_t* pool);
const char* vc_strpool_intern(vc_strpool_t* pool, const char* text);
size_t vc_strpool_bytes(const vc_strpool_t* pool);
}

namespace vc {
struct ConfigDeleter {
  void operator()(vc_config_t* c) const noexcept { vc_config_free(c); }
};
using ConfigPtr = std::unique_ptr<vc_config_t, ConfigDeleter>;

// Rule type number from the configuration's "type" text.
int rule_type_from_text(const char* text);
}  // namespace vc
