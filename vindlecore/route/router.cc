#include "route/router.h"

#include <arpa/inet.h>
#include <maxminddb.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/fnv.h"
#include "common/log.h"
#include "common/host_settings.h"
#include "common/text.h"
#include "route/blockset.h"
#include "route/keyword_index.h"
#include "route/policy.h"
#include "route/prefix_index.h"
#include "route/regex.h"
#include "support/text.h"

// ---- GeoIP -----------------------------------------------------------------

struct vc_geodb {
  MMDB_s mmdb{};
  bool open = false;
  char country[4] = {};
  char asn[16] = {};
  ~vc_geodb() {
    if (open) MMDB_close(&mmdb);
  }
};

namespace vc {
vc_geodb_t* geodb_open(const char* file, const std::string& directory) {
  auto* db = new (std::nothrow) vc_geodb;
  if (db == nullptr || file == nullptr) return db;
  if (MMDB_open(file, MMDB_MODE_MMAP, &db->mmdb) == MMDB_SUCCESS) {
    db->open = true;
    return db;
  }
  const char* dir = directory.c_str();
  if (dir[0] != '\0') {
    const char* base = strrchr(file, '/');
    base = base != nullptr ? base + 1 : file;
    char path[1024];
    int n = snprintf(path, sizeof path, "%s/%s", dir, base);
    if (n > 0 && n < 1024 && MMDB_open(path, MMDB_MODE_MMAP, &db->mmdb) == MMDB_SUCCESS) db->open = true;
  }
  return db;
}
}  // namespace vc

extern "C" vc_geodb_t* vc_geodb_open(const char* file) { return vc::geodb_open(file, vc::default_geoip_dir()); }

extern "C" void vc_geodb_close(vc_geodb_t* db) { delete db; }

namespace {
bool lookup(vc_geodb_t* db, const char* addr, MMDB_lookup_result_s& out) {
  int gai = 0, err = 0;
  out = MMDB_lookup_string(&db->mmdb, addr, &gai, &err);
  return gai == 0 && err == MMDB_SUCCESS && out.found_entry;
}
}  // namespace

extern "C" const char* vc_geoip_country(vc_geodb_t* db, const char* addr) {
  if (addr == nullptr) return nullptr;
  if (db == nullptr || !db->open) {
    static const struct {
      const char* prefix;
      const char* code;
    } kBuiltIn[] = {{"223.5.", "CN"}, {"223.6.", "CN"}, {"119.29.", "CN"}, {"114.114.", "CN"},
                    {"1.1.1.", "US"}, {"1.0.0.", "US"}, {"8.8.", "US"}};
    for (const auto& b : kBuiltIn) {
      if (strncmp(addr, b.prefix, strlen(b.prefix)) == 0) return b.code;
    }
    return nullptr;
  }
  MMDB_lookup_result_s res;
  if (!lookup(db, addr, res)) return nullptr;
  MMDB_entry_data_s data;
  if (MMDB_get_value(&res.entry, &data, "country", "iso_code", nullptr) != MMDB_SUCCESS || !data.has_data ||
      data.type != MMDB_DATA_TYPE_UTF8_STRING)
    return nullptr;
  size_t n = data.data_size < 3 ? data.data_size : 3;
  memcpy(db->country, data.utf8_string, n);
  db->country[n] = '\0';
  return db->country;
}

extern "C" const char* vc_geoip_asn(vc_geodb_t* db, const char* addr) {
  if (db == nullptr || !db->open || addr == nullptr) return nullptr;
  MMDB_lookup_result_s res;
  if (!lookup(db, addr, res)) return nullptr;
  MMDB_entry_data_s data;
  if (MMDB_get_value(&res.entry, &data, "autonomous_system_number", nullptr) != MMDB_SUCCESS || !data.has_data)
    return nullptr;
  uint32_t v = 0;
  if (data.type == MMDB_DATA_TYPE_UINT16) v = data.uint16;
  else if (data.type == MMDB_DATA_TYPE_UINT32) v = data.uint32;
  else if (data.type == MMDB_DATA_TYPE_UINT64) v = static_cast<uint32_t>(data.uint64);
  else return nullptr;
  snprintf(db->asn, sizeof db->asn, "%u", v);
  return db->asn;
}

// ---- logical expressions ---------------------------------------------------

enum { kOpLeaf = 0, kOpAnd = 20, kOpOr = 21, kOpNot = 22 };

struct vc_logic_node {
  int32_t op = kOpLeaf;
  int32_t type = VC_RULE_UNKNOWN;
  std::string value;
  std::vector<vc_logic_node*> children;
  ~vc_logic_node() {
    for (auto* c : children) delete c;
  }
};

namespace {

int keyword_type(std::string_view kw) {
  static const struct {
    const char* name;
    int type;
  } kKeywords[] = {{"DOMAIN-SUFFIX", 0}, {"IP-CIDR", 1},   {"GEOIP", 2},        {"DOMAIN", 4},
                   {"DOMAIN-KEYWORD", 5}, {"DOMAIN-WILDCARD", 6}, {"DOMAIN-SET", 7}, {"IP-CIDR6", 8},
                   {"DEST-PORT", 9},    {"DST-PORT", 9},  {"IP-ASN", 10},      {"USER-AGENT", 11},
                   {"URL-REGEX", 12},   {"DOMAIN-REGEX", 15}, {"IP-SUFFIX", 16}, {"NETWORK", 17},
                   {"SRC-IP-CIDR", 18}, {"SRC-IP", 18},   {"SRC-PORT", 19},    {"IN-PORT", 20},
                   {"GEOSITE", 21},     {"PROTOCOL", 22}};
  for (const auto& k : kKeywords) {
    if (kw.size() == strlen(k.name) && strncasecmp(kw.data(), k.name, kw.size()) == 0) return k.type;
  }
  return VC_RULE_UNKNOWN;
}

// Position of the first comma outside parentheses, or npos.
size_t top_comma(std::string_view s, size_t from = 0) {
  int depth = 0;
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    else if (s[i] == ')') --depth;
    else if (s[i] == ',' && depth == 0) return i;
  }
  return std::string_view::npos;
}

vc_logic_node* parse_node(std::string_view text, int nesting) {
  text = vindle::ascii::trim(text);
  if (text.empty() || nesting > 32) return nullptr;
  size_t comma = top_comma(text);
  std::string_view first = vindle::ascii::trim(text.substr(0, comma));
  if (first.size() > 63) first = first.substr(0, 63);
  auto* node = new (std::nothrow) vc_logic_node;
  if (node == nullptr) return nullptr;
  auto is_op = [&](const char* op) { return first.size() == strlen(op) && strncasecmp(first.data(), op, first.size()) == 0; };
  if (is_op("AND") || is_op("OR") || is_op("NOT")) {
    node->op = is_op("AND") ? kOpAnd : is_op("OR") ? kOpOr : kOpNot;
    if (comma == std::string_view::npos) return node;
    std::string_view rest = text.substr(comma + 1);
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
      char c = rest[i];
      if (c == '(') {
        ++depth;
        if (depth == 2) start = i + 1;
      } else if (c == ')') {
        if (depth == 2) {
          if (auto* child = parse_node(rest.substr(start, i - start), nesting + 1)) node->children.push_back(child);
        }
        --depth;
      }
    }
    return node;
  }
  node->type = keyword_type(first);
  if (comma != std::string_view::npos) {
    std::string_view value = vindle::ascii::trim(text.substr(comma + 1));
    size_t last = std::string_view::npos;
    for (size_t c = top_comma(value); c != std::string_view::npos; c = top_comma(value, c + 1)) last = c;
    if (last != std::string_view::npos) {
      std::string_view opt = vindle::ascii::trim(value.substr(last + 1));
      auto eq = [&](const char* o) { return opt.size() == strlen(o) && strncasecmp(opt.data(), o, opt.size()) == 0; };
      if (eq("no-resolve") || eq("extended-matching")) value = vindle::ascii::trim(value.substr(0, last));
    }
    node->value = std::string(value);
  }
  return node;
}

}  // namespace

extern "C" vc_logic_node_t* vc_logic_parse(const char* text) {
  if (text == nullptr) return nullptr;
  return parse_node(text, 0);
}
extern "C" void vc_logic_free(vc_logic_node_t* node) { delete node; }

// ---- router ----------------------------------------------------------------

struct RegexSlot {
  std::string pattern;
  vc_regex_t* re = nullptr;
  bool used = false;
};

struct vc_router {
  const vc_config_t* config = nullptr;
  vc_geodb_t* country = nullptr;
  vc_geodb_t* asn = nullptr;
  std::vector<vc_logic_node*> trees;
  int rule_count = 0;
  RegexSlot regex[64];
  // Index of DOMAIN and DOMAIN-SUFFIX rules by lower-cased name (without a
  // leading dot); each list holds rule positions in ascending order.
  // Looked up by string_view: routing a name allocates nothing.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view v) const noexcept { return std::hash<std::string_view>{}(v); }
  };
  std::unordered_map<std::string, std::vector<int>, NameHash, std::equal_to<>> name_index;
  // IP-CIDR and IP-CIDR6 rules whose block reads, by prefix.
  vc::PrefixIndex prefixes;
  // DOMAIN-KEYWORD rules, by keyword.
  vc::KeywordIndex keywords;
  // DOMAIN-WILDCARD rules of the form "*.<name>" (no other wildcard), which
  // match the names ending in ".<name>": by lower-cased name, as name_index.
  // A host too long for the lookup buffer tests them in turn (wildcards).
  std::unordered_map<std::string, std::vector<int>, NameHash, std::equal_to<>> wildcard_tails;
  std::vector<int> wildcards;
  // DEST-PORT rules whose every token is a port number: the first such rule
  // naming each port.
  std::unordered_map<uint16_t, int> ports;
  // Positions of every other rule, in order.
  std::vector<int> scanned;

  ~vc_router() {
    vc_geodb_close(country);
    vc_geodb_close(asn);
    for (auto* t : trees) delete t;
    for (auto& s : regex) vc_regex_free(s.re);
  }
};

namespace {

bool is_sep(char c) { return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Calls fn(token) for each token of at most the first 255 characters; stops when fn returns true.
template <class Fn>
bool any_token(const char* value, Fn fn) {
  std::string_view v(value, strnlen(value, 255));
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && is_sep(v[i])) ++i;
    size_t j = i;
    while (j < v.size() && !is_sep(v[j])) ++j;
    if (j > i && fn(v.substr(i, j - i))) return true;
    i = j;
  }
  return false;
}

bool suffix_match(const char* host, const char* value) {
  // "*.local" (the form skip-proxy entries are written in) means every name
  // under local: the same as ".local".
  if (value[0] == '*' && value[1] == '.') ++value;
  size_t hl = strlen(host), vl = strlen(value);
  if (vl == 0 || vl > hl) return false;
  if (strcasecmp(host + hl - vl, value) != 0) return false;
  return hl == vl || value[0] == '.' || host[hl - vl - 1] == '.';
}

bool contains_nocase(const char* host, const char* needle) {
  return needle[0] != '\0' && vindle::ascii::containsIgnoringCase(host, needle);
}

// Reads "addr[/n]" of the family; prefix defaults to the full length.
bool parse_prefix(const char* value, size_t max_chars, int family, uint8_t* out, int& prefix) {
  char buf[80];
  size_t n = strnlen(value, max_chars);
  if (n >= sizeof buf) n = sizeof buf - 1;
  memcpy(buf, value, n);
  buf[n] = '\0';
  int full = family == AF_INET ? 32 : 128;
  prefix = full;
  if (char* slash = strchr(buf, '/')) {
    *slash = '\0';
    char* end = nullptr;
    long p = strtol(slash + 1, &end, 10);
    if (end == slash + 1 || *end != '\0' || p < 0) return false;
    prefix = p > 1000 ? 1000 : static_cast<int>(p);
  }
  return inet_pton(family, buf, out) == 1;
}

bool bits_agree(const uint8_t* a, const uint8_t* b, int nbits) {
  int bytes = nbits / 8;
  if (memcmp(a, b, static_cast<size_t>(bytes)) != 0) return false;
  int rem = nbits % 8;
  if (rem == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - rem));
  return (a[bytes] & mask) == (b[bytes] & mask);
}

bool tail_bits_agree(const uint8_t* a, const uint8_t* b, int total_bytes, int nbits) {
  for (int i = 0; i < nbits; ++i) {
    int bit = total_bytes * 8 - 1 - i;
    int byte = bit / 8, shift = 7 - bit % 8;
    if (((a[byte] >> shift) & 1) != ((b[byte] >> shift) & 1)) return false;
  }
  return true;
}

bool cidr_match(const char* addr, const char* value, int family) {
  if (addr == nullptr) return false;
  uint8_t a[16], v[16];
  int prefix = 0;
  if (inet_pton(family, addr, a) != 1) return false;
  if (!parse_prefix(value, family == AF_INET ? 63 : 79, family, v, prefix)) return false;
  if (prefix > (family == AF_INET ? 32 : 128)) return false;
  return bits_agree(a, v, prefix);
}

bool port_matches(uint16_t port, const char* value) {
  if (port == 0) return false;
  return any_token(value, [&](std::string_view tok) {
    std::string t(tok);
    char* end = nullptr;
    long a = strtol(t.c_str(), &end, 10);
    if (end == t.c_str()) return false;
    if (*end == '\0') return a == port;
    if (*end != '-') return false;
    const char* second = end + 1;
    long b = strtol(second, &end, 10);
    if (end == second || *end != '\0') return false;
    long lo = a < b ? a : b, hi = a < b ? b : a;
    return port >= lo && port <= hi;
  });
}

// "*.<name>" with no other wildcard in it and a name after the dot.
bool wildcard_tail(const char* value) {
  return value[0] == '*' && value[1] == '.' && value[2] != '\0' && strpbrk(value + 2, "*?") == nullptr;
}

// Every token a port number of digits alone (no range): such a rule is
// looked up by port instead of tested in turn.
bool plain_ports(const char* value) {
  bool any = false;
  bool other = any_token(value, [&](std::string_view tok) {
    any = true;
    return tok.size() > 5 || tok.find_first_not_of("0123456789") != std::string_view::npos;
  });
  return any && !other;
}

bool network_matches(const vc_route_ctx_t* ctx, const char* value) {
  if (ctx == nullptr || ctx->network == 0) return false;
  return (ctx->network == 1 && strcasecmp(value, "tcp") == 0) || (ctx->network == 2 && strcasecmp(value, "udp") == 0);
}

bool domain_regex(vc_router_t* r, const char* value, const char* host) {
  RegexSlot& slot = r->regex[vc::fnv1a32(value) & 63u];
  if (!slot.used || slot.pattern != value) {
    vc_regex_free(slot.re);
    slot.re = nullptr;
    slot.pattern = value;
    slot.used = true;
    char err[256];
    slot.re = vc_regex_compile(value, 1, err, sizeof err);
    if (slot.re == nullptr) vc_logf(3, "[ROUTER] rule pattern did not compile: %s -- %s", value, err);
  }
  if (slot.re == nullptr) return false;
  return vc_regex_match(slot.re, host, strlen(host), 0, nullptr) > 0;
}

bool logic_eval(vc_router_t* r, const vc_logic_node* node, const char* host, const char* addr, uint16_t port,
                const vc_route_ctx_t* ctx) {
  bool invert = false;
  while (node->op == kOpNot) {
    if (node->children.empty()) return invert;
    invert = !invert;
    node = node->children.front();
  }
  bool result = false;
  if (node->op == kOpAnd) {
    result = !node->children.empty();
    for (auto* c : node->children) {
      if (!logic_eval(r, c, host, addr, port, ctx)) {
        result = false;
        break;
      }
    }
  } else if (node->op == kOpOr) {
    for (auto* c : node->children) {
      if (logic_eval(r, c, host, addr, port, ctx)) {
        result = true;
        break;
      }
    }
  } else if (node->type != VC_RULE_FINAL && node->type != VC_RULE_LOGICAL) {
    result = vc::rule_matches(r, node->type, node->value.c_str(), host, addr, port, ctx);
  }
  return invert ? !result : result;
}

}  // namespace

namespace vc {

bool wildcard_match(const char* p, const char* t) {
  const char* star = nullptr;
  const char* retry = nullptr;
  while (*t != '\0') {
    if (*p == '*') {
      star = p++;
      retry = t;
    } else if (*p == '?' || (*p != '\0' && tolower(static_cast<unsigned char>(*p)) == tolower(static_cast<unsigned char>(*t)))) {
      ++p;
      ++t;
    } else if (star != nullptr) {
      p = star + 1;
      t = ++retry;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

bool rule_matches(vc_router_t* r, int type, const char* value, const char* host, const char* addr, uint16_t port,
                  const vc_route_ctx_t* ctx) {
  if (value == nullptr) value = "";
  switch (type) {
    case VC_RULE_DOMAIN_SUFFIX:
      return host != nullptr && suffix_match(host, value);
    case VC_RULE_IP_CIDR:
      return cidr_match(addr, value, AF_INET);
    case VC_RULE_GEOIP: {
      if (addr == nullptr) return false;
      const char* cc = vc_geoip_country(r != nullptr ? r->country : nullptr, addr);
      if (cc == nullptr) return false;
      return any_token(value, [&](std::string_view tok) {
        return tok.size() == strlen(cc) && strncasecmp(tok.data(), cc, tok.size()) == 0;
      });
    }
    case VC_RULE_FINAL:
      return true;
    case VC_RULE_DOMAIN:
      return host != nullptr && strcasecmp(host, value) == 0;
    case VC_RULE_DOMAIN_KEYWORD:
      return host != nullptr && contains_nocase(host, value);
    case VC_RULE_DOMAIN_WILDCARD:
      return host != nullptr && wildcard_match(value, host);
    case VC_RULE_DOMAIN_SET:
      if (host == nullptr) return false;
      return any_token(value, [&](std::string_view tok) {
        if (!tok.empty() && tok.front() == '.') tok.remove_prefix(1);
        size_t hl = strlen(host);
        if (tok.empty() || tok.size() > hl) return false;
        if (strncasecmp(host + hl - tok.size(), tok.data(), tok.size()) != 0) return false;
        return hl == tok.size() || host[hl - tok.size() - 1] == '.';
      });
    case VC_RULE_IP_CIDR6:
      return cidr_match(addr, value, AF_INET6);
    case VC_RULE_DEST_PORT:
      return port_matches(port, value);
    case VC_RULE_IP_ASN: {
      if (addr == nullptr) return false;
      const char* asn = vc_geoip_asn(r != nullptr ? r->asn : nullptr, addr);
      if (asn == nullptr) return false;
      const char* v = value;
      if (strncasecmp(v, "AS", 2) == 0) v += 2;
      return strcmp(asn, v) == 0;
    }
    case VC_RULE_LOGICAL:
      return false;  // evaluated through the parsed tree
    case VC_RULE_DOMAIN_REGEX:
      return host != nullptr && r != nullptr && domain_regex(r, value, host);
    case VC_RULE_IP_SUFFIX: {
      if (addr == nullptr) return false;
      uint8_t a[16], v[16];
      int prefix = 0;
      bool v6 = strchr(value, ':') != nullptr;
      int family = v6 ? AF_INET6 : AF_INET;
      if (inet_pton(family, addr, a) != 1 || !parse_prefix(value, 79, family, v, prefix)) return false;
      if (prefix > (v6 ? 128 : 32)) return false;
      return tail_bits_agree(a, v, v6 ? 16 : 4, prefix);
    }
    case VC_RULE_NETWORK:
    case VC_RULE_PROTOCOL:
      return network_matches(ctx, value);
    case VC_RULE_SRC_IP_CIDR:
      if (ctx == nullptr || ctx->src_addr == nullptr) return false;
      return cidr_match(ctx->src_addr, value, strchr(value, ':') != nullptr ? AF_INET6 : AF_INET);
    case VC_RULE_SRC_PORT:
      return ctx != nullptr && port_matches(ctx->src_port, value);
    case VC_RULE_IN_PORT:
      return ctx != nullptr && port_matches(ctx->in_port, value);
    default:
      return false;
  }
}

}  // namespace vc

namespace {
vc_router_t* new_router(const vc_config_t* config, bool index_prefixes, const std::string& geoip_dir) {
  auto* r = new (std::nothrow) vc_router;
  if (r == nullptr) return nullptr;
  r->config = config;
  r->country = vc::geodb_open("Country.mmdb", geoip_dir);
  r->asn = vc::geodb_open("ASN.mmdb", geoip_dir);
  if (config != nullptr) {
    r->rule_count = static_cast<int>(config->rules.size());
    r->trees.assign(config->rules.size(), nullptr);
    for (int i = 0; i < r->rule_count; ++i) {
      const vc_rule_t& rule = config->rules[static_cast<size_t>(i)];
      if (rule.type == VC_RULE_LOGICAL) r->trees[static_cast<size_t>(i)] = vc_logic_parse(rule.value);
      if ((rule.type == VC_RULE_DOMAIN_SUFFIX || rule.type == VC_RULE_DOMAIN) && rule.value[0] != '\0') {
        const char* v = rule.value;
        if (rule.type == VC_RULE_DOMAIN_SUFFIX && v[0] == '*' && v[1] == '.') ++v;
        std::string key(v[0] == '.' && rule.type == VC_RULE_DOMAIN_SUFFIX ? v + 1 : v);
        key = vindle::ascii::toLower(key);
        r->name_index[key].push_back(i);
      } else if (index_prefixes && (rule.type == VC_RULE_IP_CIDR || rule.type == VC_RULE_IP_CIDR6)) {
        // The same reading as the matcher's: a block that does not read, or
        // whose length is past the family's, never matches.
        int family = rule.type == VC_RULE_IP_CIDR ? AF_INET : AF_INET6;
        uint8_t network[16];
        int prefix = 0;
        if (parse_prefix(rule.value, family == AF_INET ? 63 : 79, family, network, prefix) &&
            prefix <= (family == AF_INET ? 32 : 128))
          r->prefixes.add(network, family == AF_INET ? 4 : 16, prefix, i);
      } else if (index_prefixes && rule.type == VC_RULE_DOMAIN_WILDCARD && wildcard_tail(rule.value)) {
        r->wildcard_tails[vindle::ascii::toLower(std::string(rule.value + 2))].push_back(i);
        r->wildcards.push_back(i);
      } else if (index_prefixes && rule.type == VC_RULE_DOMAIN_KEYWORD) {
        r->keywords.add(rule.value, i);  // an empty keyword never matches
      } else if (index_prefixes && rule.type == VC_RULE_DEST_PORT && plain_ports(rule.value)) {
        any_token(rule.value, [&](std::string_view tok) {
          long port = strtol(std::string(tok).c_str(), nullptr, 10);
          if (port > 0 && port <= 65535) r->ports.try_emplace(static_cast<uint16_t>(port), i);
          return false;
        });
      } else if (rule.type != VC_RULE_DOMAIN_SUFFIX) {
        r->scanned.push_back(i);  // an empty DOMAIN-SUFFIX never matches
      }
    }
    r->prefixes.finish();
    r->keywords.finish();
  }
  return r;
}
}  // namespace

extern "C" vc_router_t* vc_router_new(const vc_config_t* config) {
  return new_router(config, true, vc::default_geoip_dir());
}

extern "C" void vc_router_free(vc_router_t* router) { delete router; }

namespace vc {
vc_router_t* router_new(const vc_config_t* config, const std::string& geoip_dir) {
  return new_router(config, true, geoip_dir);
}
vc_router_t* router_new_scanning_addresses(const vc_config_t* config) {
  return new_router(config, false, vc::default_geoip_dir());
}

size_t router_index_memory(const vc_router_t* r) {
  if (r == nullptr) return 0;
  size_t total = sizeof *r + r->scanned.capacity() * sizeof(int) + r->trees.capacity() * sizeof(void*) +
                 r->prefixes.memory_bytes() + r->keywords.memory_bytes() +
                 r->ports.bucket_count() * sizeof(void*) + r->ports.size() * (sizeof(std::pair<uint16_t, int>) + sizeof(void*));
  for (const auto* index : {&r->name_index, &r->wildcard_tails}) {
    total += index->bucket_count() * sizeof(void*);
    for (const auto& [name, positions] : *index)
      total += sizeof name + name.capacity() + sizeof positions + positions.capacity() * sizeof(int) + 2 * sizeof(void*);
  }
  total += r->wildcards.capacity() * sizeof(int);
  return total;
}
}  // namespace vc

namespace vc {

bool route_canonical_target(const char*& host, const char*& addr, RouteTargetText& buf) {
  bool changed = false;
  // An address literal: brackets dropped, an IPv4-mapped IPv6 address as IPv4.
  auto canonical_addr = [&](const char* text) -> const char* {
    size_t n = strnlen(text, sizeof buf.addr);
    if (n >= sizeof buf.addr) return nullptr;
    char bare[sizeof buf.addr];
    memcpy(bare, text, n + 1);
    if (n >= 2 && bare[0] == '[' && bare[n - 1] == ']') {
      memmove(bare, bare + 1, n - 2);
      bare[n - 2] = '\0';
    }
    uint8_t a[16];
    if (inet_pton(AF_INET, bare, a) == 1) {
      ip_text(4, a, buf.addr, sizeof buf.addr);
    } else if (inet_pton(AF_INET6, bare, a) == 1) {
      static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
      if (memcmp(a, kMapped, 12) == 0) ip_text(4, a + 12, buf.addr, sizeof buf.addr);
      else ip_text(6, a, buf.addr, sizeof buf.addr);
    } else {
      return nullptr;
    }
    return buf.addr;
  };
  if (host != nullptr) {
    size_t n = strnlen(host, sizeof buf.host);
    if (n > 1 && n < sizeof buf.host && host[n - 1] == '.') {
      memcpy(buf.host, host, n - 1);  // one trailing dot: the absolute form of the same name
      buf.host[n - 1] = '\0';
      host = buf.host;
      changed = true;
    }
    // A name that is an address literal is routed as that address.
    if (const char* a = canonical_addr(host)) {
      host = nullptr;
      addr = a;
      return true;
    }
  }
  if (addr != nullptr) {
    if (const char* a = canonical_addr(addr)) {
      changed = changed || strcmp(a, addr) != 0;
      addr = a;
    }
  }
  return changed;
}

}  // namespace vc

extern "C" const char* vc_router_match(vc_router_t* r, const char* host, const char* addr, uint16_t port,
                                       const vc_route_ctx_t* ctx) {
  if (r == nullptr || r->config == nullptr) return "proxy";
  const vc_config_t* cfg = r->config;
  // Every rule type sees one spelling of the destination, whichever way in.
  vc::RouteTargetText canonical;
  vc::route_canonical_target(host, addr, canonical);
  if (host != nullptr && vc_blockset_contains(cfg->blockset, host)) return "reject";

  // Earliest indexed name rule that matches: look the host and each of its
  // dot-separated suffixes up, and confirm with the exact matcher.
  int best = r->rule_count;
  if (host != nullptr && !r->name_index.empty()) {
    char lower[256];
    size_t n = strnlen(host, 255);
    for (size_t i = 0; i < n; ++i) lower[i] = static_cast<char>(tolower(static_cast<unsigned char>(host[i])));
    lower[n] = '\0';
    const char* s = lower;
    while (true) {
      auto it = r->name_index.find(std::string_view(s));
      if (it != r->name_index.end()) {
        for (int idx : it->second) {
          if (idx >= best) break;
          const vc_rule_t& rule = cfg->rules[static_cast<size_t>(idx)];
          if (vc::rule_matches(r, rule.type, rule.value, host, addr, port, ctx)) {
            best = idx;
            break;
          }
        }
      }
      const char* dot = strchr(s, '.');
      if (dot == nullptr) break;
      s = dot + 1;
    }
  }
  if (addr != nullptr && !r->prefixes.empty() && r->prefixes.lowest_position() < best) {
    uint8_t a[16];
    int found = vc::PrefixIndex::kNone;
    if (inet_pton(AF_INET, addr, a) == 1) found = r->prefixes.lowest_match(a, 4);
    else if (inet_pton(AF_INET6, addr, a) == 1) found = r->prefixes.lowest_match(a, 16);
    if (found != vc::PrefixIndex::kNone && found < best) best = found;
  }
  if (host != nullptr && !r->wildcards.empty()) {
    size_t n = strlen(host);
    if (n < 255) {
      char lower[256];
      for (size_t i = 0; i <= n; ++i) lower[i] = static_cast<char>(tolower(static_cast<unsigned char>(host[i])));
      // Each ".<tail>" the host ends in: the part after each of its dots.
      for (const char* dot = strchr(lower, '.'); dot != nullptr; dot = strchr(dot + 1, '.')) {
        auto it = r->wildcard_tails.find(std::string_view(dot + 1));
        if (it != r->wildcard_tails.end() && it->second.front() < best) best = it->second.front();
      }
    } else {
      for (int idx : r->wildcards) {
        if (idx >= best) break;
        if (vc::wildcard_match(cfg->rules[static_cast<size_t>(idx)].value, host)) best = idx;
      }
    }
  }
  if (host != nullptr && !r->keywords.empty() && r->keywords.lowest_position() < best) {
    int found = r->keywords.lowest_match(host);
    if (found != vc::KeywordIndex::kNone && found < best) best = found;
  }
  if (port != 0 && !r->ports.empty()) {
    auto it = r->ports.find(port);
    if (it != r->ports.end() && it->second < best) best = it->second;
  }
  const char* result = "proxy";
  bool matched = false;
  for (int idx : r->scanned) {
    if (idx >= best) break;
    const vc_rule_t& rule = cfg->rules[static_cast<size_t>(idx)];
    bool hit = rule.type == VC_RULE_LOGICAL
                   ? (r->trees[static_cast<size_t>(idx)] != nullptr &&
                      logic_eval(r, r->trees[static_cast<size_t>(idx)], host, addr, port, ctx))
                   : vc::rule_matches(r, rule.type, rule.value, host, addr, port, ctx);
    if (hit) {
      result = rule.action;
      matched = true;
      break;
    }
  }
  if (!matched && best < r->rule_count) result = cfg->rules[static_cast<size_t>(best)].action;
  if (result == nullptr) return nullptr;
  if (!cfg->groups.empty()) return vc_policy_leaf_name(cfg, result);
  return result;
}

// ---- HTTP rule lists -------------------------------------------------------

vc::HttpRules::HttpRules(const vc_config_t* config) {
  if (config == nullptr) return;
  for (const auto& rule : config->rules) {
    if (rule.type == VC_RULE_URL_REGEX) {
      char err[256];
      vc_regex_t* re = vc_regex_compile(rule.value, 1, err, sizeof err);
      if (re == nullptr) {
        vc_logf(3, "[ROUTER] URL-REGEX rule dropped, pattern did not compile: %s -- %s", rule.value, err);
        continue;
      }
      UrlRule& u = urls_.emplace_back();
      u.re.reset(re);
      vc::copy_text(u.action, rule.action);
    } else if (rule.type == VC_RULE_USER_AGENT) {
      AgentRule& a = agents_.emplace_back();
      vc::copy_text(a.pattern, rule.value);
      vc::copy_text(a.action, rule.action);
    }
  }
}

const char* vc::HttpRules::match(const char* url, const char* user_agent) const {
  if (url != nullptr) {
    for (const auto& u : urls_) {
      if (vc_regex_match(u.re.get(), url, strlen(url), 0, nullptr) > 0) return u.action;
    }
  }
  if (user_agent != nullptr) {
    for (const auto& a : agents_) {
      if (vc::wildcard_match(a.pattern, user_agent)) return a.action;
    }
  }
  return nullptr;
}
