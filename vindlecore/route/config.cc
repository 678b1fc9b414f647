#include "route/config.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/fnv.h"
#include "common/log.h"
#include "common/lua_script_file.h"
#include "route/blockset.h"
#include "route/json_read.h"
#include "route/policy.h"

using namespace vc;
using namespace vc::json;

// ---- string pool -----------------------------------------------------------

namespace {
const char kEmpty[] = "";

}  // namespace

// Interned texts live in 64 KiB blocks; an open-addressing table of
// (text, hash) slots finds them, doubled at half full so that a lookup stays
// constant-time at any count (a million distinct rule values is a real list).
struct vc_strpool {
  struct Slot {
    const char* text = nullptr;
    uint32_t hash = 0;
  };
  std::vector<Slot> slots = std::vector<Slot>(4096);  // a power of two
  size_t used = 0;
  std::vector<std::unique_ptr<char[]>> blocks;  // newest last
  size_t block_used = 0;
  size_t block_size = 0;
  size_t bytes = 0;

  Slot& find(const char* text, uint32_t h) {
    size_t mask = slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (slot.text == nullptr || (slot.hash == h && strcmp(slot.text, text) == 0)) return slot;
    }
  }
  bool grow() {
    std::vector<Slot> bigger;
    try {
      bigger.resize(slots.size() * 2);
    } catch (const std::bad_alloc&) {
      return false;
    }
    size_t mask = bigger.size() - 1;
    for (const Slot& slot : slots) {
      if (slot.text == nullptr) continue;
      size_t i = slot.hash & mask;
      while (bigger[i].text != nullptr) i = (i + 1) & mask;
      bigger[i] = slot;
    }
    bytes += (bigger.size() - slots.size()) * sizeof(Slot);
    slots.swap(bigger);
    return true;
  }
};

extern "C" vc_strpool_t* vc_strpool_new(void) {
  auto* pool = new (std::nothrow) vc_strpool;
  if (pool != nullptr) pool->bytes = pool->slots.size() * sizeof(vc_strpool::Slot);
  return pool;
}
extern "C" void vc_strpool_free(vc_strpool_t* pool) { delete pool; }
extern "C" size_t vc_strpool_bytes(const vc_strpool_t* pool) { return pool != nullptr ? pool->bytes : 0; }

extern "C" const char* vc_strpool_intern(vc_strpool_t* pool, const char* text) {
  if (pool == nullptr || text == nullptr || text[0] == '\0') return kEmpty;
  uint32_t h = fnv1a32(text);
  if (const char* known = pool->find(text, h).text) return known;
  size_t need = strlen(text) + 1;
  if (pool->blocks.empty() || pool->block_size - pool->block_used < need) {
    size_t size = need > 65536 ? need : 65536;
    std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
    if (!block) return kEmpty;
    pool->blocks.push_back(std::move(block));
    pool->block_size = size;
    pool->block_used = 0;
  }
  char* copy = pool->blocks.back().get() + pool->block_used;
  memcpy(copy, text, need);
  pool->block_used += need;
  pool->bytes += need;
  // Not indexed when the table cannot grow: the copy still serves, only a
  // later equal text gets a copy of its own.
  if ((pool->used + 1) * 2 > pool->slots.size() && !pool->grow()) return copy;
  pool->find(text, h) = {copy, h};
  ++pool->used;
  return copy;
}

// ---- configuration ---------------------------------------------------------

vc_config::~vc_config() {
  vc_strpool_free(pool);
  vc_blockset_free(blockset);
}

extern "C" void vc_config_free(vc_config_t* config) { delete config; }

namespace vc {

int rule_type_from_text(const char* t) {
  static const struct {
    const char* text;
    int type;
  } kTypes[] = {{"domainSuffix", 0}, {"ipCIDR", 1},    {"geoip", 2},          {"final", 3},      {"domain", 4},
                {"domainKeyword", 5}, {"domainWildcard", 6}, {"domainSet", 7}, {"ipCIDR6", 8},   {"destPort", 9},
                {"ipASN", 10},      {"userAgent", 11}, {"urlRegex", 12},     {"logical", 13},   {"domainRegex", 15},
                {"ipSuffix", 16},   {"network", 17},  {"srcIPCIDR", 18},    {"srcPort", 19},   {"inPort", 20},
                {"protocol", 22}};
  if (t == nullptr) return 0;
  for (const auto& e : kTypes) {
    if (strcmp(t, e.text) == 0) return e.type;
  }
  return VC_RULE_UNKNOWN;
}

}  // namespace vc

namespace {

// The longest texts record fields take: an address, a header name or
// content type, a pattern or path, a header or JSON value, a script argument.
constexpr size_t kAddressText = 63;
constexpr size_t kNameText = 127;
constexpr size_t kPatternText = 255;
constexpr size_t kValueText = 511;
constexpr size_t kArgumentText = 1023;

// A record's text field taken whole, or false (logged, naming the record
// and the field, never the text) when it is longer than the field may be:
// the record is then left out rather than read as another one.
bool whole(const char* record, const char* field, std::string& dst, const char* src, size_t longest) {
  if (src == nullptr) return true;
  size_t n = strlen(src);
  if (n <= longest) {
    dst.assign(src, n);
    return true;
  }
  vc_logf(3, "[CONFIG] %s: a %s of %zu bytes is longer than the %zu it may be — left out", record, field, n,
          longest);
  return false;
}

// An optional text member taken whole (true when absent).
bool str_into(const char* record, const cJSON* o, const char* key, std::string& dst, size_t longest) {
  return whole(record, key, dst, string(o, key), longest);
}

void read_groups(const cJSON* arr, vc_config_t* cfg) {
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, arr) {
    vc_policy_group_t g{};
    const char* name = string(e, "tag");
    if (name == nullptr) name = string(e, "name");
    if (name != nullptr) g.name = name;
    if (const char* type = string(e, "type")) {
      if (strcmp(type, "urlTest") == 0 || strcmp(type, "url-test") == 0) g.type = VC_GROUP_URL_TEST;
      else if (strcmp(type, "fallback") == 0) g.type = VC_GROUP_FALLBACK;
      else if (strcmp(type, "loadBalance") == 0 || strcmp(type, "load-balance") == 0) g.type = VC_GROUP_LOAD_BALANCE;
    }
    const cJSON* members = array(e, "members");
    if (members == nullptr) members = array(e, "outbounds");
    const cJSON* m = nullptr;
    cJSON_ArrayForEach(m, members) {
      if (g.member_count >= VC_GROUP_MAX_MEMBERS) break;
      if (!cJSON_IsString(m) || m->valuestring[0] == '\0') continue;
      g.members[g.member_count] = m->valuestring;
      g.latency[g.member_count] = -1;
      ++g.member_count;
    }
    if (const cJSON* sel = member(e, "selected")) {
      if (cJSON_IsNumber(sel)) {
        long long idx = clamp_ll(sel->valuedouble);
        g.selected = (idx >= 0 && idx < g.member_count) ? static_cast<int32_t>(idx) : 0;
      } else if (cJSON_IsString(sel)) {
        for (int i = 0; i < g.member_count; ++i) {
          if (g.members[i] == sel->valuestring) {
            g.selected = i;
            break;
          }
        }
      }
    }
    const char* url = string(e, "testUrl");
    if (url == nullptr) url = string(e, "url");
    if (!whole("group test URL", "URL", g.test_url, url, kPatternText)) g.test_url.clear();  // the default URL then
    double d = 0;
    g.interval_ms = 60000;
    if (number(e, "interval", d) && d > 0) {
      long long v = clamp_ll(d);
      long long ms = v <= 1000 ? v * 1000 : v;
      g.interval_ms = ms > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(ms);
      if (g.interval_ms <= 0) g.interval_ms = 60000;
    }
    g.tolerance_ms = 50;
    if (number(e, "tolerance", d) && d >= 1) {
      long long v = clamp_ll(d);
      g.tolerance_ms = v > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(v);
    }
    if (const char* s = string(e, "strategy")) {
      if (strcmp(s, "consistent-hashing") == 0 || strcmp(s, "consistentHashing") == 0) g.strategy = VC_LB_CONSISTENT_HASH;
      else if (strcmp(s, "sticky-sessions") == 0 || strcmp(s, "stickySessions") == 0) g.strategy = VC_LB_STICKY;
    }
    if (g.type == VC_GROUP_LOAD_BALANCE && g.strategy == VC_LB_STICKY && !cfg->sticky)
      cfg->sticky = vc::sticky_table_new();
    cfg->groups.push_back(g);
  }
}

void read_route(const cJSON* route, vc_config_t* cfg) {
  if (const cJSON* rules = array(route, "rules")) {
    cfg->pool = vc_strpool_new();
    int n = cJSON_GetArraySize(rules);
    cfg->rules.reserve(static_cast<size_t>(n));
    const cJSON* e = nullptr;
    cJSON_ArrayForEach(e, rules) {
      vc_rule_t r{};
      const char* type = string(e, "type");
      r.type = type != nullptr ? rule_type_from_text(type) : VC_RULE_DOMAIN_SUFFIX;
      r.value = vc_strpool_intern(cfg->pool, string(e, "value"));
      if (const char* action = string(e, "action")) {
        r.action = strncmp(action, "reject", 6) == 0 ? vc_strpool_intern(cfg->pool, "reject")
                                                     : vc_strpool_intern(cfg->pool, action);
      }
      cfg->rules.push_back(r);
    }
  }
  if (const cJSON* dns = array(route, "dns")) {
    const cJSON* e = nullptr;
    cJSON_ArrayForEach(e, dns) {
      if (cfg->dns_server_count >= 4) break;
      const char* s = nullptr;
      if (cJSON_IsString(e)) s = e->valuestring;
      else if (cJSON_IsObject(e)) s = first_string(e, {"server", "address"});
      if (s == nullptr || s[0] == '\0') continue;
      if (whole("DNS server", "server", cfg->dns_servers[cfg->dns_server_count], s, kAddressText)) ++cfg->dns_server_count;
    }
  }
  if (const cJSON* names = array(route, "always_real_ip")) {
    const cJSON* e = nullptr;
    cJSON_ArrayForEach(e, names) {
      if (!cJSON_IsString(e) || e->valuestring[0] == '\0') continue;
      std::string name(e->valuestring, strnlen(e->valuestring, kPatternText));
      for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      cfg->always_real_ip.push_back(name);
    }
  }
}

void read_blocklist(const cJSON* root, vc_config_t* cfg) {
  if (const char* path = string(root, "blockDomainsPath"); path != nullptr && path[0] != '\0') {
    cfg->blockset = vc_blockset_new(0);
    long added = cfg->blockset != nullptr ? vc_blockset_load_file(cfg->blockset, path) : -1;
    if (added < 0) {
      vc_logf(1, "[CONFIG] ad-block: file load FAILED for %s (falling back to inline)", path);
      vc_blockset_free(cfg->blockset);
      cfg->blockset = nullptr;
    } else {
      vc_logf(2, "[CONFIG] ad-block: %zu domains read from %s", vc_blockset_count(cfg->blockset), path);
    }
  }
  if (cfg->blockset == nullptr || vc_blockset_count(cfg->blockset) == 0) {
    if (const cJSON* list = array(root, "blockDomains")) {
      vc_blockset_free(cfg->blockset);
      cfg->blockset = vc_blockset_new(static_cast<size_t>(cJSON_GetArraySize(list)));
      if (cfg->blockset != nullptr) {
        const cJSON* e = nullptr;
        cJSON_ArrayForEach(e, list) {
          if (cJSON_IsString(e) && e->valuestring[0] != '\0') vc_blockset_add(cfg->blockset, e->valuestring);
        }
        vc_logf(2, "[CONFIG] ad-block: %zu domains loaded", vc_blockset_count(cfg->blockset));
      }
    }
  }
}

void read_hosts(const cJSON* root, vc_config_t* cfg) {
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, array(root, "hosts")) {
    const char* domain = string(e, "domain");
    const char* ip = string(e, "ip");
    if (domain == nullptr || ip == nullptr) continue;
    vc_host_override_t h{};
    if (!whole("hosts", "domain", h.domain, domain, kPatternText) || !whole("hosts", "address", h.address, ip, kAddressText)) continue;
    cfg->hosts.push_back(h);
  }
  if (!cfg->hosts.empty()) vc_logf(2, "[CONFIG] hosts: %d override(s) loaded", static_cast<int>(cfg->hosts.size()));
}

// The count of one kind of rewrite rules, when there are any.
void log_rules_loaded(const char* kind, size_t count) {
  if (count > 0) vc_logf(2, "[CONFIG] %s: %d rule(s) loaded", kind, static_cast<int>(count));
}

// Reads each entry of root's array `key` with read_one into a rule, keeping
// those it accepts, and logs how many there are.
template <class Rule, class ReadOne>
void read_rules(const cJSON* root, const char* key, const char* kind, std::vector<Rule>& rules, ReadOne read_one) {
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, array(root, key)) {
    Rule r{};
    if (read_one(e, r)) rules.push_back(r);
  }
  log_rules_loaded(kind, rules.size());
}

void read_rewrites(const cJSON* root, vc_config_t* cfg) {
  read_rules(root, "urlRewrites", "url-rewrite", cfg->url_rewrites, [](const cJSON* e, vc_url_rewrite_t& r) {
    const char* pattern = string(e, "pattern");
    if (pattern == nullptr || pattern[0] == '\0') return false;
    if (!whole("url-rewrite", "pattern", r.pattern, pattern, kPatternText) ||
        !str_into("url-rewrite", e, "replacement", r.replacement, kPatternText))
      return false;
    r.kind = 1;
    if (const char* t = string(e, "type")) {
      static const struct {
        const char* text;
        int kind;
      } kKinds[] = {{"302", 0}, {"header", 1}, {"body", 2}, {"307", 3}, {"reject-no-drop", 4}, {"reject", 4},
                    {"reject-drop", 5}, {"reject-200", 6}, {"reject-dict", 7}, {"reject-array", 8},
                    {"reject-img", 9}, {"reject-tinygif", 9}, {"reject-video", 10}};
      for (const auto& k : kKinds) {
        bool reject = strncmp(k.text, "reject", 6) == 0;
        if (reject ? strcasecmp(t, k.text) == 0 : strcmp(t, k.text) == 0) {
          r.kind = k.kind;
          break;
        }
      }
    }
    return true;
  });

  read_rules(root, "headerRewrites", "header-rewrite", cfg->header_rewrites,
             [](const cJSON* e, vc_header_rewrite_t& r) {
               const char* url = string(e, "urlPattern");
               const char* name = string(e, "headerName");
               if (url == nullptr || name == nullptr) return false;
               const char* dir = string(e, "direction");
               r.is_response = (dir != nullptr && strcasecmp(dir, "response") == 0) ? 1 : 0;
               if (!whole("header-rewrite", "URL pattern", r.url_pattern, url, kPatternText) ||
                   !whole("header-rewrite", "header name", r.header_name, name, kNameText) ||
                   !str_into("header-rewrite", e, "value", r.value, kValueText))
                 return false;
               r.behaviour = 3;
               if (const char* b = string(e, "behavior")) {
                 if (strcasecmp(b, "header-add") == 0) r.behaviour = 1;
                 else if (strcasecmp(b, "header-del") == 0) r.behaviour = 2;
                 else if (strcasecmp(b, "header-replace") == 0) r.behaviour = 3;
                 else if (strcasecmp(b, "header-replace-regex") == 0) r.behaviour = 4;
               }
               return true;
             });

  read_rules(root, "bodyRewrites", "body-rewrite", cfg->body_rewrites, [](const cJSON* e, vc_body_rewrite_t& r) {
    const char* url = string(e, "urlPattern");
    if (url == nullptr || url[0] == '\0') return false;
    if (!whole("body-rewrite", "URL pattern", r.url_pattern, url, kPatternText)) return false;
    const char* dir = string(e, "direction");
    r.is_response = (dir != nullptr && strcasecmp(dir, "request") == 0) ? 0 : 1;
    const char* type = string(e, "type");
    const char* path = string(e, "path");
    const char* value = string(e, "value");
    const char* find = string(e, "findPattern");
    bool has_path = path != nullptr && path[0] != '\0';
    if (type != nullptr) {
      if (strcasecmp(type, "json-add") == 0 || strcasecmp(type, "json-replace") == 0) {
        r.kind = strcasecmp(type, "json-add") == 0 ? 1 : 2;
        if (!has_path) {
          vc_logf(3, "body-rewrite: invalid syntax %s", url);
          return false;
        }
        if (value == nullptr) {
          vc_logf(3, "body-rewrite: invalid syntax %s", path);
          return false;
        }
      } else if (strcasecmp(type, "json-del") == 0) {
        r.kind = 3;
        if (!has_path) {
          vc_logf(3, "body-rewrite: invalid syntax %s", url);
          return false;
        }
      } else if (strcasecmp(type, "replace-regex") == 0) {
        r.kind = 0;
        if (find == nullptr || find[0] == '\0') return false;
      } else {
        vc_logf(3, "body-rewrite: invalid syntax %s", type);
        return false;
      }
    } else if (find == nullptr || find[0] == '\0') {
      return false;
    }
    return whole("body-rewrite", "find pattern", r.find_pattern, find, kValueText) &&
           str_into("body-rewrite", e, "replacement", r.replacement, kValueText) &&
           whole("body-rewrite", "path", r.json_path, path, kPatternText) &&
           whole("body-rewrite", "value", r.value, value, kValueText);
  });

  read_rules(root, "mapLocal", "map-local", cfg->map_local, [](const cJSON* e, vc_map_local_t& m) {
    const char* url = string(e, "urlPattern");
    const char* file = string(e, "file");
    if (url == nullptr || file == nullptr) return false;
    if (!whole("map-local", "URL pattern", m.url_pattern, url, kPatternText) ||
        !whole("map-local", "file", m.file, file, kPatternText))
      return false;
    double d = 0;
    if (number(e, "statusCode", d)) m.status_code = static_cast<int32_t>(clamp_ll(d));
    return str_into("map-local", e, "contentType", m.content_type, kNameText);
  });
}

void read_scripts(const cJSON* root, vc_config_t* cfg) {
  int stored = 0;
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, array(root, "scripts")) {
    const char* type = string(e, "type");
    const char* pattern = string(e, "pattern");
    const char* path = string(e, "scriptPath");
    if (type == nullptr || pattern == nullptr || path == nullptr || pattern[0] == '\0' || path[0] == '\0') continue;
    vc_script_rule_t r{};
    if (strcmp(type, "http-response") == 0) r.kind = 1;
    else if (strcmp(type, "http-request") == 0) r.kind = 0;
    else continue;
    if (!whole("scripts", "pattern", r.pattern, pattern, kValueText) ||
        !whole("scripts", "script path", r.script_path, path, kValueText) ||
        !str_into("scripts", e, "argument", r.argument, kArgumentText))
      continue;
    double d = 0;
    r.timeout_s = (number(e, "timeout", d) && d > 0) ? d : 10;
    r.requires_body = (is_true(e, "requiresBody") || r.kind == 1) ? 1 : 0;
    r.binary_body = is_true(e, "binaryBodyMode") ? 1 : 0;
    r.max_size = (number(e, "maxSize", d) && d >= 1) ? static_cast<int32_t>(clamp_ll(d > 2e9 ? 2e9 : d)) : 131072;
    if (cfg->scripts.size() >= kMaxScriptRules) continue;
    cfg->scripts.push_back(r);
    ++stored;
  }
  if (stored > 0) vc_logf(2, "[CONFIG] scripts: %d item(s) loaded", stored);
}

void read_tun(const cJSON* tun, vc_config_t* cfg) {
  double d = 0;
  if (number(tun, "mtu", d)) cfg->mtu = static_cast<int32_t>(clamp_ll(d > 2e9 ? 2e9 : d));
  auto flag = [&](const char* key, int32_t& field) {
    const cJSON* m = member(tun, key);
    if (cJSON_IsBool(m)) field = cJSON_IsTrue(m) ? 1 : 0;
  };
  flag("ipv6", cfg->ipv6);
  flag("preferIPv6", cfg->prefer_ipv6);
  flag("icmpAutoReply", cfg->icmp_auto_reply);
  flag("wgL3Passthrough", cfg->wg_l3_passthrough);
}

void read_tunnel(const cJSON* t, vc_config_t* cfg) {
  cfg->tcp_fast_open = is_true(t, "tcpFastOpen");
  cfg->tls_fragment = is_true(t, "tlsFragment");
  cfg->dns_direct_fallback = is_true(t, "dnsDirectFallback");
  cfg->dns_direct_system = is_true(t, "dnsDirectSystem");
  cfg->allow_dns_svcb = is_true(t, "allowDnsSvcb");
  if (const char* q = string(t, "blockQuic")) {
    if (strcasecmp(q, "all-proxy") == 0) cfg->block_quic = VC_BLOCK_QUIC_ALL_PROXY;
    else if (strcasecmp(q, "all") == 0) cfg->block_quic = VC_BLOCK_QUIC_ALL;
    else if (strcasecmp(q, "always-allow") == 0) cfg->block_quic = VC_BLOCK_QUIC_ALWAYS_ALLOW;
  }
  if (const char* u = string(t, "udpPolicyNotSupportedBehaviour"); u != nullptr && strcasecmp(u, "DIRECT") == 0)
    cfg->udp_unsupported_direct = 1;
  if (is_false(t, "skipHttpHostPort")) cfg->host_header_port = 1;
  if (const char* ip = string(t, "stunResponseIp"); ip != nullptr && inet_pton(AF_INET, ip, cfg->stun_v4) == 1)
    cfg->stun_v4_set = 1;
  if (const char* ip = string(t, "stunResponseIpv6"); ip != nullptr && inet_pton(AF_INET6, ip, cfg->stun_v6) == 1)
    cfg->stun_v6_set = 1;
  if (const cJSON* p = member(t, "privateIpAnswer"); cJSON_IsBool(p)) cfg->private_ip_suppressed = cJSON_IsTrue(p) ? 0 : 1;
}

void read_local_proxy(const cJSON* root, vc_config_t* cfg) {
  const cJSON* lp = object(root, "localProxy");
  const cJSON* port = nullptr;
  const cJSON* allow = nullptr;
  if (lp != nullptr) {
    port = member(lp, "port");
    if (port == nullptr) port = member(root, "localProxyPort");
    allow = member(lp, "allowLAN");
    if (allow == nullptr) allow = member(lp, "allowLan");
    if (allow == nullptr) allow = member(root, "localProxyAllowLAN");
  } else {
    port = member(root, "localProxyPort");
    allow = member(root, "localProxyAllowLAN");
  }
  if (port != nullptr && cJSON_IsNumber(port)) {
    long long v = clamp_ll(port->valuedouble);
    cfg->local_proxy_port = v > 0x7fffffff ? 0x7fffffff : (v < -0x7fffffff ? -0x7fffffff : static_cast<int32_t>(v));
  }
  cfg->local_proxy_allow_lan = cJSON_IsTrue(allow) ? 1 : 0;
  if (lp != nullptr) {
    const char* user = string(lp, "username");
    const char* pass = string(lp, "password");
    if (user != nullptr && user[0] != '\0' && strlen(user) <= 255 && (pass == nullptr || strlen(pass) <= 255)) {
      cfg->local_proxy_username = user;
      cfg->local_proxy_password = pass != nullptr ? pass : "";
    }
  }
  if (cfg->local_proxy_port > 0)
    vc_logf(2, "[CONFIG] local proxy: port=%d allowLAN=%d auth=%s", cfg->local_proxy_port, cfg->local_proxy_allow_lan,
            cfg->local_proxy_username.empty() ? "none" : "username/password");
}

// Reads each Lua outbound's script once, here on the host's thread, so no
// flow opens a file on the loop.
void read_lua_scripts(vc_config_t* cfg) {
  auto load = [cfg](vc_outbound_t& o) {
    if (o.kind != VC_OUT_LUA) return;
    auto it = cfg->lua_scripts.find(o.plugin);
    if (it == cfg->lua_scripts.end()) {
      std::string text;
      const char* why = "";
      if (!vc::lua::read_script(cfg->scripts_folder.c_str(), o.plugin.c_str(), text, &why)) {
        vc_logf(4, "[LUA] Failed to load script: %s: %s", o.plugin.c_str(), why);
        return;
      }
      it = cfg->lua_scripts.emplace(o.plugin, std::make_shared<const std::string>(std::move(text))).first;
    }
    o.lua_script = it->second;
  };
  load(cfg->primary);
  for (vc_outbound_t& o : cfg->outbounds) load(o);
}

}  // namespace

extern "C" vc_config_t* vc_config_parse(const char* text) {
  if (text == nullptr) return nullptr;
  cJSON* root = cJSON_Parse(text);
  if (root == nullptr) {
    const char* at = cJSON_GetErrorPtr();
    if (at != nullptr) vc_logf(4, "[CONFIG] parse error: %.200s", at);
    else vc_log(4, "[CONFIG] parse error: invalid JSON");
    return nullptr;
  }
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> guard(root, &cJSON_Delete);
  ConfigPtr cfg(new (std::nothrow) vc_config_t);
  if (!cfg) return nullptr;

  if (const cJSON* o = object(root, "outbound")) vc_outbound_parse(o, &cfg->primary);
  if (const cJSON* list = array(root, "outbounds")) {
    const cJSON* e = nullptr;
    cJSON_ArrayForEach(e, list) {
      vc_outbound_t ob{};
      vc_outbound_parse(e, &ob);
      if (const char* tag = string(e, "tag")) ob.tag = tag;
      cfg->outbounds.push_back(std::move(ob));
    }
  }
  if (const cJSON* groups = array(root, "policyGroups")) read_groups(groups, cfg.get());
  if (const cJSON* route = object(root, "route")) read_route(route, cfg.get());
  read_blocklist(root, cfg.get());
  read_hosts(root, cfg.get());
  read_rewrites(root, cfg.get());
  read_scripts(root, cfg.get());
  if (const char* folder = string(root, "scriptsFolder")) cfg->scripts_folder = folder;
  read_lua_scripts(cfg.get());
  if (const cJSON* tun = object(root, "tun")) read_tun(tun, cfg.get());
  if (const cJSON* tunnel = object(root, "tunnel")) {
    read_tunnel(tunnel, cfg.get());
    vc_logf(2,
            "[CONFIG] tunnel flags: tfo=%d tlsfrag=%d dnsfallback=%d dnsdirectsystem=%d blockquic=%d "
            "udpunsupported=%s privateipanswer=%d stun=%d/%d svcb=%d",
            cfg->tcp_fast_open, cfg->tls_fragment, cfg->dns_direct_fallback, cfg->dns_direct_system, cfg->block_quic,
            cfg->udp_unsupported_direct ? "DIRECT" : "REJECT", cfg->private_ip_suppressed ? 0 : 1, cfg->stun_v4_set,
            cfg->stun_v6_set, cfg->allow_dns_svcb);
  }
  read_local_proxy(root, cfg.get());
  vc_logf(2, "[CONFIG] parsed: server=%s:%d type=%d transport=%d", cfg->primary.server.c_str(), cfg->primary.port,
          static_cast<int>(cfg->primary.kind), cfg->primary.transport);
  return cfg.release();
}
