#include "dns/dns_rules.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "support/dns_message.h"

namespace {

bool ends_with_label(const char* name, const char* suffix) {
  size_t n = strlen(name), s = strlen(suffix);
  if (s == 0 || n < s) return false;
  if (strcasecmp(name + n - s, suffix) != 0) return false;
  return n == s || name[n - s - 1] == '.';
}

bool in_net(uint32_t host_order, uint32_t net, int bits) {
  uint32_t mask = bits == 0 ? 0 : ~0u << (32 - bits);
  return (host_order & mask) == (net & mask);
}

}  // namespace

extern "C" {

int vc_dns_svcb_empty(uint16_t qtype, int allow_svcb, const char* name) {
  if (qtype != 64 && qtype != 65) return 0;
  if (!allow_svcb) return 1;
  if (name == nullptr) return 0;
  size_t n = strlen(name);
  return n >= 8 && strcasecmp(name + n - 8, ".invalid") == 0 ? 1 : 0;
}

int vc_url_host(const char* url, char* out) {
  if (url == nullptr || out == nullptr) return 0;
  const char* p = strstr(url, "://");
  p = p != nullptr ? p + 3 : url;
  const char* end = nullptr;
  if (*p == '[') {
    ++p;
    end = strchr(p, ']');
    if (end == nullptr) return 0;
  } else {
    end = p + strcspn(p, ":/?#");
  }
  size_t n = static_cast<size_t>(end - p);
  if (n == 0 || n > 255) return 0;
  memcpy(out, p, n);
  out[n] = 0;
  return 1;
}

int vc_dns_parse_wg_resolver(const char* setting, vc_target_t* out) {
  if (setting == nullptr || out == nullptr) return 0;
  const char* p = setting;
  while (*p != 0) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* start = p;
    while (*p != 0 && *p != ',') ++p;
    const char* end = p;
    while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
    size_t n = static_cast<size_t>(end - start);
    if (n == 0 || n > 63) continue;
    char entry[64];
    memcpy(entry, start, n);
    entry[n] = 0;
    uint8_t addr[16];
    int kind = inet_pton(AF_INET, entry, addr) == 1 ? VC_ADDR_IPV4 : inet_pton(AF_INET6, entry, addr) == 1 ? VC_ADDR_IPV6 : 0;
    if (kind == 0) continue;
    memset(out, 0, sizeof *out);
    out->addr_type = kind;
    memcpy(out->addr, addr, kind == VC_ADDR_IPV4 ? 4 : 16);
    snprintf(out->host, sizeof out->host, "%s", entry);
    return 1;
  }
  return 0;
}

}  // extern "C"

namespace vc {

bool always_real_ip_match(const std::vector<std::string>& patterns, const char* name) {
  if (name == nullptr || name[0] == 0) return false;
  for (const auto& entry : patterns) {
    const char* p = entry.c_str();
    if (strcmp(p, "*") == 0) return true;
    if (strncmp(p, "*.", 2) == 0 || strncmp(p, "+.", 2) == 0) p += 2;
    else if (p[0] == '.') p += 1;
    if (p[0] != 0 && ends_with_label(name, p)) return true;
  }
  return false;
}

bool dns_resolver_is_encrypted(const char* entry) {
  if (entry == nullptr) return false;
  for (const char* prefix : {"https://", "h3://", "tls://", "dot://", "quic://"})
    if (strncasecmp(entry, prefix, strlen(prefix)) == 0) return true;
  return false;
}

bool dns_resolver_is_plain(const char* entry) {
  uint8_t a[16];
  return entry != nullptr && (inet_pton(AF_INET, entry, a) == 1 || inet_pton(AF_INET6, entry, a) == 1);
}

bool dns_private_answer_refused(const char* name, uint32_t addr) {
  if (name == nullptr || name[0] == 0 || strchr(name, '.') == nullptr) return false;
  size_t n = strlen(name);
  if (n >= 6 && strcasecmp(name + n - 6, ".local") == 0) return false;
  uint32_t h = ntohl(addr);
  static const struct {
    uint32_t net;
    int bits;
  } kPrivate[] = {{0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8}, {0xA9FE0000, 16},
                  {0xAC100000, 12}, {0xC0A80000, 16}, {0xC6120000, 15}, {0xE0000000, 3}};
  for (const auto& r : kPrivate)
    if (in_net(h, r.net, r.bits)) return true;
  return false;
}

size_t dns_client_udp_size(const uint8_t* q, size_t length) {
  constexpr size_t kPlain = 512;
  if (q == nullptr || length < 12) return kPlain;
  vindle::dnsmsg::MessageReader reader({q, length});
  while (auto record = reader.nextRecord()) {
    if (record->type == vindle::dnsmsg::kTypeOPT && record->section == vindle::dnsmsg::Section::additional)
      return record->klass > kPlain ? record->klass : kPlain;
  }
  return kPlain;
}

size_t dns_truncated_reply(const uint8_t* r, size_t length, uint8_t* out, size_t capacity) {
  if (r == nullptr || length < 12 || capacity < 12) return 0;
  memcpy(out, r, 12);
  out[2] = static_cast<uint8_t>(out[2] | 0x80 | 0x02);
  memset(out + 4, 0, 8);
  size_t n = 12;
  if (((r[4] << 8) | r[5]) == 1) {
    auto name = vindle::dnsmsg::readName({r, length}, vindle::dnsmsg::kHeaderSize);
    bool ok = name && !name->compressed;
    size_t end = ok ? name->end + 4 : 0;
    if (ok && end <= length && end <= capacity && end - 12 <= kDnsTruncatedMax - 12) {
      memcpy(out + 12, r + 12, end - 12);
      out[5] = 1;
      n = end;
    }
  }
  return n;
}

bool stun_is_binding_request(const uint8_t* d, size_t length) {
  static const uint8_t kHead[8] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  return d != nullptr && length == 20 && memcmp(d, kHead, 8) == 0;
}

size_t stun_binding_answer(const uint8_t* req, uint16_t client_port, const uint8_t* addr, size_t alen, uint8_t* out,
                           size_t capacity) {
  if (req == nullptr || addr == nullptr || (alen != 4 && alen != 16) || capacity < 28 + alen) return 0;
  size_t attr = 4 + alen;
  out[0] = 0x01;
  out[1] = 0x01;
  out[2] = 0;
  out[3] = static_cast<uint8_t>(4 + attr);
  memcpy(out + 4, req + 4, 16);  // cookie and transaction id
  uint8_t* a = out + 20;
  a[0] = 0x00;
  a[1] = 0x20;
  a[2] = 0;
  a[3] = static_cast<uint8_t>(attr);
  a[4] = 0;
  a[5] = alen == 4 ? 1 : 2;
  uint16_t xport = client_port ^ 0x2112;
  a[6] = static_cast<uint8_t>(xport >> 8);
  a[7] = static_cast<uint8_t>(xport);
  for (size_t i = 0; i < alen; ++i) a[8 + i] = addr[i] ^ req[4 + i];  // cookie, then the transaction id
  return 20 + 4 + attr;
}

}  // namespace vc
