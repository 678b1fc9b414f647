#include "dns/name_cache.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "transport/tls.h"

#include "common/log.h"
#include "vindlecore/vindlecore.h"

namespace {

struct vc_dns_cache_entry_t {
  char name[256];
  uint32_t ipv4;
  uint8_t ipv6[16];
  int32_t has_ipv4;
  int32_t has_ipv6;
  int32_t failed;
  uint64_t expiry;
  int32_t in_use;
};

struct vc_ech_cache_entry_t {
  char host[256];
  uint8_t config[vc::kEchMaxLength];
  uint32_t length;
  uint64_t expiry;
  int32_t in_use;
};

uint64_t monotonic_ms() { return sys_now(); }

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b)
    if (fold(*a) != fold(*b)) return false;
  return *a == *b;
}

size_t home_slot(const char* name, size_t slots) {
  uint32_t h = 5381;
  for (const char* c = name; *c != 0; ++c) h = h * 33 + static_cast<unsigned char>(fold(*c));
  return h % slots;
}

bool usable_name(const char* name) { return name != nullptr && name[0] != 0 && strnlen(name, 256) < 256; }

// Open addressing over a fixed table: the matching slot (expired or not), or
// -1 with `candidate` set to the first never-used or expired slot (-1 when
// the table is full of live foreign entries).
const char* key_of(const vc_dns_cache_entry_t& s) { return s.name; }
const char* key_of(const vc_ech_cache_entry_t& s) { return s.host; }

template <typename Slot, size_t N>
int cache_find(Slot (&table)[N], const char* name, uint64_t now, int& candidate) {
  candidate = -1;
  size_t home = home_slot(name, N);
  for (size_t k = 0; k < N; ++k) {
    size_t i = (home + k) % N;
    Slot& s = table[i];
    if (!s.in_use) {
      if (candidate < 0) candidate = static_cast<int>(i);
      return -1;
    }
    if (same_name(key_of(s), name)) return static_cast<int>(i);
    if (candidate < 0 && s.expiry <= now) candidate = static_cast<int>(i);
  }
  return -1;
}

// The slot that takes the name: its own, else a free or expired one, else
// the home slot.
template <typename Slot, size_t N>
Slot& claim_slot(Slot (&table)[N], const char* name, uint64_t now) {
  int candidate = -1;
  int i = cache_find(table, name, now, candidate);
  if (i < 0) i = candidate >= 0 ? candidate : static_cast<int>(home_slot(name, N));
  return table[i];
}

// The name's slot while it has not expired, else null.
template <typename Slot, size_t N>
Slot* find_live(Slot (&table)[N], const char* name, uint64_t now) {
  int candidate = -1;
  int i = cache_find(table, name, now, candidate);
  return i >= 0 && table[i].expiry > now ? &table[i] : nullptr;
}

}  // namespace

// The tables of one cache, each behind its own mutex, and the wake-ups of
// the engines reading it (the host may give several one cache; behind a
// third mutex, so that removing one waits for a wake-up in progress).
namespace {

// The two tables, about 230 KiB: zero pages from calloc, which stay
// untouched (and take no memory) until names land in their slots. Made
// zeroed by a constructor, every page was written when the helper started.
struct NameCacheTables {
  vc_dns_cache_entry_t names[vc::kDnsCacheSlots];
  vc_ech_cache_entry_t ech[vc::kEchCacheSlots];
};
struct FreeNameCacheTables {
  void operator()(NameCacheTables* tables) const noexcept { free(tables); }
};
using NameCacheTablesPtr = std::unique_ptr<NameCacheTables, FreeNameCacheTables>;

}  // namespace

struct vc_name_cache {
  NameCacheTablesPtr tables;
  vc_dns_cache_entry_t (&names)[vc::kDnsCacheSlots];
  std::mutex names_mutex;
  vc_ech_cache_entry_t (&ech)[vc::kEchCacheSlots];
  std::mutex ech_mutex;
  struct Waker {
    void (*fn)(void*);
    void* arg;
  };
  std::mutex wake_mutex;
  std::vector<Waker> wakers;
  // The clock the cache was made with: its entries expire by it, and the
  // DNS tables of the engines that read it time their queries by it.
  const vc::DnsClockFn clock;

  vc_name_cache(NameCacheTablesPtr zeroed, vc::DnsClockFn fn)
      : tables(std::move(zeroed)),
        names(tables->names),
        ech(tables->ech),
        clock(fn != nullptr ? fn : &monotonic_ms) {}
};

namespace {

uint64_t now_s(const vc_name_cache& cache) { return cache.clock() / 1000; }

uint64_t clamp_ttl(int32_t ttl) {
  uint32_t t = static_cast<uint32_t>(ttl);  // a negative TTL counts as very long
  if (t < 30) t = 30;
  if (t > 3600) t = 3600;
  return t;
}

// The slot that takes the name: its own, else a free or expired one, else the
// home slot. A slot taken over from another name starts empty.
vc_dns_cache_entry_t& claim_name(vc_name_cache_t& cache, const char* name, uint64_t now) {
  vc_dns_cache_entry_t& s = claim_slot(cache.names, name, now);
  if (!s.in_use || !same_name(s.name, name)) {
    memset(&s, 0, sizeof s);
    strncpy(s.name, name, sizeof s.name - 1);
    s.in_use = 1;
  }
  return s;
}

// A live slot for the name, copied out under the lock.
bool lookup_name(vc_name_cache_t* cache, const char* name, vc_dns_cache_entry_t& out) {
  if (cache == nullptr || name == nullptr || name[0] == 0) return false;
  uint64_t now = now_s(*cache);
  std::lock_guard lock(cache->names_mutex);
  const vc_dns_cache_entry_t* s = find_live(cache->names, name, now);
  if (s == nullptr) return false;
  out = *s;
  return true;
}

void wake(vc_name_cache_t& cache) {
  std::lock_guard lock(cache.wake_mutex);
  for (const vc_name_cache::Waker& w : cache.wakers) w.fn(w.arg);
}

}  // namespace

namespace vc {

vc_name_cache_t* make_name_cache(DnsClockFn clock) {
  // Both entry types are plain C records: calloc's zero bytes are their
  // empty slots.
  NameCacheTablesPtr tables(static_cast<NameCacheTables*>(calloc(1, sizeof(NameCacheTables))));
  if (!tables) return nullptr;
  return new (std::nothrow) vc_name_cache(std::move(tables), clock);
}
uint64_t dns_now_ms(const vc_name_cache_t* cache) { return cache != nullptr ? cache->clock() : monotonic_ms(); }

void ech_cache_clear(vc_name_cache_t* cache) {
  if (cache == nullptr) return;
  std::lock_guard lock(cache->ech_mutex);
  memset(cache->ech, 0, sizeof cache->ech);
}

size_t ech_decode_base64(const char* text, uint8_t out[kEchMaxLength]) {
  if (text == nullptr) return 0;
  std::string clean;
  for (const char* c = text; *c != 0 && *c != '='; ++c)
    if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') clean.push_back(*c);
  if (clean.empty() || clean.size() > 4 * (kEchMaxLength + 2) / 3 + 4) return 0;
  while (clean.size() % 4 != 0) clean.push_back('=');
  return vc_tls_decode_ech(clean.c_str(), out);
}

}  // namespace vc

extern "C" {

vc_name_cache_t* vc_name_cache_new(void) { return vc::make_name_cache(nullptr); }

void vc_name_cache_free(vc_name_cache_t* cache) { delete cache; }

void vc_dns_cache_store(vc_name_cache_t* cache, const char* name, uint32_t ipv4, const uint8_t* ipv6, int32_t ttl) {
  if (cache == nullptr || !usable_name(name) || (ipv4 == 0 && ipv6 == nullptr)) return;
  uint64_t now = now_s(*cache);
  std::lock_guard lock(cache->names_mutex);
  vc_dns_cache_entry_t& s = claim_name(*cache, name, now);
  if (ipv4 != 0) {
    s.ipv4 = ipv4;
    s.has_ipv4 = 1;
  }
  if (ipv6 != nullptr) {
    memcpy(s.ipv6, ipv6, 16);
    s.has_ipv6 = 1;
  }
  s.expiry = now + clamp_ttl(ttl);
}

void vc_dns_cache_mark_failed(vc_name_cache_t* cache, const char* name) {
  if (cache == nullptr || !usable_name(name)) return;
  uint64_t now = now_s(*cache);
  std::lock_guard lock(cache->names_mutex);
  vc_dns_cache_entry_t& s = claim_name(*cache, name, now);
  // A failure never hides an address the slot still holds.
  if (s.has_ipv4 || s.has_ipv6) return;
  s.failed = 1;
  s.expiry = now + 30;
}

void vc_dns_cache_put(vc_name_cache_t* cache, const char* name, const char* ipv4_text, const char* ipv6_text,
                      int32_t ttl) {
  if (cache == nullptr || !usable_name(name)) return;
  uint32_t v4 = 0;
  uint8_t v6[16];
  bool has4 = ipv4_text != nullptr && inet_pton(AF_INET, ipv4_text, &v4) == 1 && v4 != 0;
  bool has6 = ipv6_text != nullptr && inet_pton(AF_INET6, ipv6_text, v6) == 1;
  if (!has4 && !has6) return;
  vc_dns_cache_store(cache, name, has4 ? v4 : 0, has6 ? v6 : nullptr, ttl);
  wake(*cache);
}

void vc_dns_cache_put_failed(vc_name_cache_t* cache, const char* name) {
  if (cache == nullptr || !usable_name(name)) return;
  vc_dns_cache_mark_failed(cache, name);
  wake(*cache);
}

int vc_dns_cache_get_a(vc_name_cache_t* cache, const char* name, uint32_t* out) {
  vc_dns_cache_entry_t s;
  if (!lookup_name(cache, name, s) || !s.has_ipv4) return 0;
  if (out != nullptr) *out = s.ipv4;
  return 1;
}

int vc_dns_cache_get_aaaa(vc_name_cache_t* cache, const char* name, uint8_t out[16]) {
  vc_dns_cache_entry_t s;
  if (!lookup_name(cache, name, s) || !s.has_ipv6) return 0;
  if (out != nullptr) memcpy(out, s.ipv6, 16);
  return 1;
}

int vc_dns_cache_has_answer(vc_name_cache_t* cache, const char* name) {
  vc_dns_cache_entry_t s;
  return lookup_name(cache, name, s) && (s.has_ipv4 || s.has_ipv6) ? 1 : 0;
}

int vc_dns_cache_is_settled(vc_name_cache_t* cache, const char* name) {
  vc_dns_cache_entry_t s;
  return lookup_name(cache, name, s) && (s.has_ipv4 || s.has_ipv6 || s.failed) ? 1 : 0;
}

size_t vc_dns_cache_flush(vc_name_cache_t* cache) {
  if (cache == nullptr) return 0;
  std::lock_guard lock(cache->names_mutex);
  size_t n = 0;
  for (const vc_dns_cache_entry_t& s : cache->names) n += s.in_use ? 1 : 0;
  memset(cache->names, 0, sizeof cache->names);
  return n;
}

void vc_name_cache_set_wake(vc_name_cache_t* cache, void (*wake_fn)(void*), void* arg) {
  if (cache == nullptr) return;
  std::lock_guard lock(cache->wake_mutex);
  auto& wakers = cache->wakers;
  std::erase_if(wakers, [arg](const vc_name_cache::Waker& w) { return w.arg == arg; });
  if (wake_fn != nullptr) wakers.push_back({wake_fn, arg});
}

void vc_ech_cache_store(vc_name_cache_t* cache, const char* host, const uint8_t* bytes, size_t length, int32_t ttl) {
  if (cache == nullptr || !usable_name(host) || length > vc::kEchMaxLength || (length > 0 && bytes == nullptr)) return;
  uint64_t now = now_s(*cache);
  std::lock_guard lock(cache->ech_mutex);
  vc_ech_cache_entry_t& s = claim_slot(cache->ech, host, now);
  memset(&s, 0, sizeof s);
  strncpy(s.host, host, sizeof s.host - 1);
  if (length > 0) memcpy(s.config, bytes, length);
  s.length = static_cast<uint32_t>(length);
  s.in_use = 1;
  s.expiry = now + clamp_ttl(ttl);
}

size_t vc_ech_cache_get(vc_name_cache_t* cache, const char* host, uint8_t* out, size_t capacity) {
  if (cache == nullptr || host == nullptr || host[0] == 0 || out == nullptr) return 0;
  uint64_t now = now_s(*cache);
  std::lock_guard lock(cache->ech_mutex);
  const vc_ech_cache_entry_t* s = find_live(cache->ech, host, now);
  if (s == nullptr || s->length == 0 || s->length > capacity) return 0;
  memcpy(out, s->config, s->length);
  return s->length;
}

int vc_ech_cache_known(vc_name_cache_t* cache, const char* host) {
  if (cache == nullptr || host == nullptr || host[0] == 0) return 0;
  uint64_t now = now_s(*cache);
  std::lock_guard lock(cache->ech_mutex);
  return find_live(cache->ech, host, now) != nullptr ? 1 : 0;
}

void vc_ech_cache_put_base64(vc_name_cache_t* cache, const char* host, const char* text, int32_t ttl) {
  if (cache == nullptr || host == nullptr || host[0] == 0) return;
  uint8_t list[vc::kEchMaxLength];
  size_t n = text != nullptr ? vc::ech_decode_base64(text, list) : 0;
  vc_ech_cache_store(cache, host, list, n, ttl);
}

}  // extern "C"
