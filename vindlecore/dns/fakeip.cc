#include "dns/fakeip.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>
#include <string_view>

#include "support/dns_message.h"
#include "common/process_services.h"
#include "support/fake_address_pool.h"

namespace {

// Addresses 198.18.1.1 to 198.19.255.254, without the .0 and .255 of each
// /24: index i is the (i % 254 + 1)th host of the (i / 254)th /24 from
// 198.18.1.0.
constexpr uint32_t kFirstBlock = 0xC61201;  // 198.18.1.0/24
constexpr uint32_t kBlocks = 511;           // up to 198.19.255.0/24
constexpr uint32_t kHostsPerBlock = 254;
constexpr uint32_t kRange = kBlocks * kHostsPerBlock;
constexpr size_t kMaxName = 255;

uint32_t address_of(uint32_t index) {
  return htonl((kFirstBlock + index / kHostsPerBlock) << 8 | (index % kHostsPerBlock + 1));
}

// The index of a pool address; false for any other address.
bool index_of(uint32_t addr, uint32_t& index) {
  uint32_t h = ntohl(addr);
  uint32_t block = h >> 8;
  uint32_t host = h & 0xff;
  if (block < kFirstBlock || block - kFirstBlock >= kBlocks || host == 0 || host == 0xff) return false;
  index = (block - kFirstBlock) * kHostsPerBlock + host - 1;
  return true;
}

}  // namespace

// One pool for the engines of one services object: those that serve the
// queues of one tunnel answer a name's query on one loop and see its
// connections on another, so each call holds the pool's mutex for its length.
struct vc::FakeIpShared {
  std::mutex mutex;
  vindle::FakeAddressPool pool{kRange, vc::kFakeIpEntries};
};

namespace vc {
std::unique_ptr<FakeIpShared, ServiceDeleter> make_fake_ips() {
  return std::unique_ptr<FakeIpShared, ServiceDeleter>(new FakeIpShared);
}
void ServiceDeleter::operator()(FakeIpShared* pool) const noexcept { delete pool; }

void fakeip_reset(FakeIpShared* shared) {
  if (shared == nullptr) return;
  std::lock_guard lock(shared->mutex);
  shared->pool.reset();
}
}  // namespace vc

uint32_t vc::fakeip_assign(FakeIpShared* pool, const char* name) {
  bool created = false;
  return fakeip_assign(pool, name, created);
}

// A full pool gives up its least recently used name and the new name takes
// over that name's address; the counter no longer advances. Only while there
// is room is a new address drawn.
uint32_t vc::fakeip_assign(FakeIpShared* shared, const char* name, bool& created) {
  created = false;
  if (name == nullptr || name[0] == 0 || shared == nullptr) return 0;
  std::lock_guard lock(shared->mutex);
  auto given = shared->pool.assign(std::string_view(name, strnlen(name, kMaxName)));
  created = given.created;
  return address_of(given.index);
}

const char* vc::fakeip_lookup(FakeIpShared* shared, uint32_t addr) {
  uint32_t index = 0;
  if (!index_of(addr, index) || shared == nullptr) return nullptr;
  // Another loop may hand the address over as soon as the lock is gone: the
  // caller reads this thread's copy.
  thread_local std::string copy;
  std::lock_guard lock(shared->mutex);
  const std::string* name = shared->pool.nameAt(index, true);
  if (name == nullptr) return nullptr;
  copy = *name;
  return copy.c_str();
}

extern "C" {

int vc_fakeip_is_fake(uint32_t addr) {
  uint32_t h = ntohl(addr);
  return (h >> 24) == 198 && (((h >> 16) & 0xff) == 18 || ((h >> 16) & 0xff) == 19) ? 1 : 0;
}

int vc_fakeip_from_ipv6(const uint8_t a[16], uint32_t* out) {
  static const uint8_t kFakePrefix[10] = {0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0};
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  uint8_t v4[4];
  if (memcmp(a, kFakePrefix, 10) == 0 && a[10] == 0xC6 && a[11] == 0x12 && a[12] == 0 && a[13] < 2) {
    v4[0] = 198;
    v4[1] = static_cast<uint8_t>(18 + a[13]);
    v4[2] = a[14];
    v4[3] = a[15];
  } else if (memcmp(a, kMapped, 12) == 0 && (a[12] | a[13] | a[14] | a[15]) != 0) {
    memcpy(v4, a + 12, 4);
  } else {
    return 0;
  }
  memcpy(out, v4, 4);
  return 1;
}

void vc_fakeip_to_ipv6(uint32_t addr, uint8_t out[16]) {
  uint8_t v4[4];
  memcpy(v4, &addr, 4);
  memset(out, 0, 16);
  out[6] = out[7] = 0xff;
  out[10] = 0xC6;
  out[11] = 0x12;
  out[12] = 0;
  out[13] = static_cast<uint8_t>(v4[1] - 18);
  out[14] = v4[2];
  out[15] = v4[3];
}

int vc_dns_parse_query(const uint8_t* msg, uint16_t length, char* name, size_t size, uint16_t* qtype) {
  if (msg == nullptr || size == 0) return 0;
  vindle::dnsmsg::MessageReader reader({msg, length});
  if (!reader.header() || reader.header()->questions != 1) return 0;
  auto question = reader.nextQuestion();
  if (!question || question->name.compressed) return 0;
  size_t out = 0;
  for (std::string_view label : question->name.labels) {
    size_t add = (out != 0 ? 1 : 0) + label.size();
    if (out + add > size - 1) return 0;
    if (out != 0) name[out++] = '.';
    memcpy(name + out, label.data(), label.size());
    out += label.size();
  }
  name[out] = 0;
  if (qtype != nullptr) *qtype = question->type;
  return 1;
}

}  // extern "C"

namespace {
// Header and question of the query, made a response. Returns the copied length or 0.
size_t copy_question(const uint8_t* q, size_t length, uint8_t* out) {
  if (q == nullptr || length < 12 || length > 500) return 0;
  // The first question, whatever the header counts.
  auto name = vindle::dnsmsg::readName({q, length}, vindle::dnsmsg::kHeaderSize);
  if (!name || name->compressed || name->end + 4 > length) return 0;
  size_t end = name->end + 4;
  memcpy(out, q, end);
  out[2] = static_cast<uint8_t>(q[2] | 0x80);
  out[4] = 0;
  out[5] = 1;
  memset(out + 6, 0, 6);
  return end;
}

int answer(const uint8_t* q, size_t length, uint16_t type, const uint8_t* data, uint16_t dlen, uint8_t* out,
           size_t* out_length) {
  size_t n = copy_question(q, length, out);
  if (n == 0) return 0;
  out[3] = static_cast<uint8_t>(q[3] | 0x80);
  out[7] = 1;
  uint8_t rr[12] = {0xC0, 0x0C, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1, 0, 0, 0, 60,
                    static_cast<uint8_t>(dlen >> 8), static_cast<uint8_t>(dlen)};
  memcpy(out + n, rr, 12);
  memcpy(out + n + 12, data, dlen);
  *out_length = n + 12 + dlen;
  return 1;
}
}  // namespace

extern "C" int vc_dns_answer_a(const uint8_t* q, size_t length, uint32_t addr, uint8_t* out, size_t* out_length) {
  return answer(q, length, 1, reinterpret_cast<const uint8_t*>(&addr), 4, out, out_length);
}

extern "C" int vc_dns_answer_aaaa(const uint8_t* q, size_t length, uint32_t addr, uint8_t* out, size_t* out_length) {
  uint8_t v6[16];
  vc_fakeip_to_ipv6(addr, v6);
  return answer(q, length, 28, v6, 16, out, out_length);
}

extern "C" int vc_dns_answer_empty(const uint8_t* q, size_t length, uint8_t* out, size_t* out_length) {
  size_t n = copy_question(q, length, out);
  if (n == 0) return 0;
  out[3] = static_cast<uint8_t>(q[3] & 0x0F);
  *out_length = n;
  return 1;
}

extern "C" int vc_dns_answer_servfail(const uint8_t* q, size_t length, uint8_t* out, size_t* out_length) {
  size_t n = copy_question(q, length, out);
  if (n == 0) return 0;
  out[3] = static_cast<uint8_t>((q[3] & 0x70) | 2);  // RCODE 2, server failure
  *out_length = n;
  return 1;
}
