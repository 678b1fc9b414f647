// The fake-IP pool: names handed fake addresses 198.18.1.1 to 198.19.255.254
// (and their AAAA form) so that a connection to one can be mapped back to its
// name. One pool serves every engine of one services object (vc_services_t),
// from any thread (a mutex serialises the calls); a null pool gives nothing.
// Addresses are in network byte order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vindlecore/vindlecore.h"

extern "C" {
int vc_fakeip_is_fake(uint32_t addr);
// 1 when the IPv6 address stands for an IPv4 address (the fake AAAA form, or
// IPv4-mapped with a non-zero address); *out gets it.
int vc_fakeip_from_ipv6(const uint8_t addr[16], uint32_t* out);
void vc_fakeip_to_ipv6(uint32_t addr, uint8_t out[16]);

// Synthetic DNS messages. The output buffer holds the query length + 28.
int vc_dns_parse_query(const uint8_t* msg, uint16_t length, char* name, size_t name_size, uint16_t* qtype);
int vc_dns_answer_a(const uint8_t* query, size_t length, uint32_t addr, uint8_t* out, size_t* out_length);
int vc_dns_answer_aaaa(const uint8_t* query, size_t length, uint32_t addr, uint8_t* out, size_t* out_length);
int vc_dns_answer_empty(const uint8_t* query, size_t length, uint8_t* out, size_t* out_length);
// The question with RCODE 2 (server failure): the answer to a query no
// resolver can take, so that the client need not wait out its time-outs.
int vc_dns_answer_servfail(const uint8_t* query, size_t length, uint8_t* out, size_t* out_length);
}

namespace vc {
struct FakeIpShared;
// The pool of the engine's services; null for no engine (engine/ defines it).
FakeIpShared* fake_ips_of(vc_engine_t* engine);
// The name's address, given now (`created`) or earlier; 0 for no name.
uint32_t fakeip_assign(FakeIpShared* pool, const char* name, bool& created);
uint32_t fakeip_assign(FakeIpShared* pool, const char* name);
// The owning name (the calling thread's copy, valid until its next lookup),
// or null.
const char* fakeip_lookup(FakeIpShared* pool, uint32_t addr);
// Empties the pool and restarts the counter (tests).
void fakeip_reset(FakeIpShared* pool);
constexpr size_t kFakeIpEntries = 8192;
}  // namespace vc
