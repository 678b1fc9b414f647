// The name cache and the ECH cache: small fixed tables that the host fills
// with its resolvers' answers (any thread) and an engine's loop reads. The
// host makes one object and hands it to its engines, or each engine reads
// its own. Each table has its own mutex; lookups copy their result out.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct vc_name_cache vc_name_cache_t;
typedef struct vc_engine vc_engine_t;

extern "C" {
// Name cache. Addresses are in network byte order; ipv6 may be null. A null
// cache holds nothing and takes nothing.
void vc_dns_cache_store(vc_name_cache_t* cache, const char* name, uint32_t ipv4, const uint8_t* ipv6, int32_t ttl);
void vc_dns_cache_mark_failed(vc_name_cache_t* cache, const char* name);
int vc_dns_cache_get_a(vc_name_cache_t* cache, const char* name, uint32_t* out);
int vc_dns_cache_get_aaaa(vc_name_cache_t* cache, const char* name, uint8_t out[16]);
int vc_dns_cache_has_answer(vc_name_cache_t* cache, const char* name);
// 1 once the host has answered for the name, with addresses or a failure.
int vc_dns_cache_is_settled(vc_name_cache_t* cache, const char* name);
size_t vc_dns_cache_flush(vc_name_cache_t* cache);
// Called with `arg` (outside the tables' locks) after every put that stored
// something; each reader of a shared cache sets its own (one per `arg`, set
// again it replaces the last). A null `wake` removes the one of that `arg`,
// waiting for a call in progress.
void vc_name_cache_set_wake(vc_name_cache_t* cache, void (*wake)(void*), void* arg);

// ECH configuration lists per host; a length of 0 marks a host known to have none.
void vc_ech_cache_store(vc_name_cache_t* cache, const char* host, const uint8_t* bytes, size_t length, int32_t ttl);
size_t vc_ech_cache_get(vc_name_cache_t* cache, const char* host, uint8_t* out, size_t capacity);
int vc_ech_cache_known(vc_name_cache_t* cache, const char* host);
}

namespace vc {
constexpr size_t kDnsCacheSlots = 512;
constexpr size_t kEchCacheSlots = 64;
constexpr size_t kEchMaxLength = 1024;
// Monotonic milliseconds of the DNS tables (caches, parked queries, held
// answers, forwards). A cache is made with its clock (null: the monotonic
// one; tests give their own), and the engines reading it take that clock
// for their DNS tables too. Freed with vc_name_cache_free.
using DnsClockFn = uint64_t (*)();
vc_name_cache_t* make_name_cache(DnsClockFn clock);
// The cache's clock; the monotonic one for a null cache.
uint64_t dns_now_ms(const vc_name_cache_t* cache);
// Empties the ECH cache (tests; the engine itself never flushes it).
void ech_cache_clear(vc_name_cache_t* cache);
// The caches the engine reads (its own unless the host handed it one), or null.
vc_name_cache_t* name_cache_of(vc_engine_t* engine);
// The host's ECH text decoded: standard alphabet, blanks skipped, stops at
// the first "=". Returns the length, or 0 for bad or oversized input.
size_t ech_decode_base64(const char* text, uint8_t out[kEchMaxLength]);
}  // namespace vc
