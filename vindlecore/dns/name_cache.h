// The name cache and the ECH cache: small fixed tables that the host fills
// with its resolvers' answers (any thread) and the loop reads. Each table
// has its own mutex; lookups copy their result out.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {
// Name cache. Addresses are in network byte order; ipv6 may be null.
void vc_dns_cache_store(const char* name, uint32_t ipv4, const uint8_t* ipv6, int32_t ttl);
void vc_dns_cache_mark_failed(const char* name);
int vc_dns_cache_get_a(const char* name, uint32_t* out);
int vc_dns_cache_get_aaaa(const char* name, uint8_t out[16]);
int vc_dns_cache_has_answer(const char* name);
// 1 once the host has answered for the name, with addresses or a failure.
int vc_dns_cache_is_settled(const char* name);
size_t vc_dns_cache_flush(void);
// Called (outside the lock) after every put that stored something.
void vc_dns_set_wake_hook(void (*hook)(void));

// ECH configuration lists per host; a length of 0 marks a host known to have none.
void vc_ech_cache_store(const char* host, const uint8_t* bytes, size_t length, int32_t ttl);
size_t vc_ech_cache_get(const char* host, uint8_t* out, size_t capacity);
int vc_ech_cache_known(const char* host);
}

namespace vc {
constexpr size_t kDnsCacheSlots = 512;
constexpr size_t kEchCacheSlots = 64;
constexpr size_t kEchMaxLength = 1024;
// Monotonic milliseconds of the DNS tables (caches, parked queries, held
// answers, forwards); tests may replace the source (null restores it).
using DnsClockFn = uint64_t (*)();
void set_dns_clock(DnsClockFn fn);
uint64_t dns_now_ms();
// Empties the ECH cache (tests; the engine itself never flushes it).
void ech_cache_clear();
// The host's ECH text decoded: standard alphabet, blanks skipped, stops at
// the first "=". Returns the length, or 0 for bad or oversized input.
size_t ech_decode_base64(const char* text, uint8_t out[kEchMaxLength]);
}  // namespace vc
