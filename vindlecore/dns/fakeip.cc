#include "dns/fakeip.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <string_view>
#include <vector>

#include "support/dns_message.h"

namespace {

constexpr uint32_t kFirst = 0xC6120101;  // 198.18.1.1
constexpr uint32_t kEnd = 0xC613FFFF;    // 198.19.255.255
constexpr size_t kBuckets = 16384;
constexpr int32_t kNone = -1;

struct Entry {
  uint32_t address = 0;  // network order
  int32_t more_recent = kNone;
  int32_t less_recent = kNone;
  int32_t name_link = kNone;
  int32_t addr_link = kNone;
  char name[256]{};
};

struct Pool {
  std::array<Entry, vc::kFakeIpEntries> entries;
  std::array<int32_t, kBuckets> by_name;
  std::array<int32_t, kBuckets> by_addr;
  std::vector<int32_t> free_stack;
  int32_t head = kNone;
  int32_t tail = kNone;
  uint32_t counter = kFirst;

  Pool() { reset(); }
  void reset() {
    entries.fill(Entry{});
    by_name.fill(kNone);
    by_addr.fill(kNone);
    free_stack.clear();
    for (int32_t i = static_cast<int32_t>(vc::kFakeIpEntries) - 1; i >= 0; --i) free_stack.push_back(i);
    head = tail = kNone;
    counter = kFirst;
  }
};

Pool& pool() {
  static Pool* p = new Pool();
  return *p;
}

uint32_t name_bucket(const char* name) {
  uint32_t h = 0x811C9DC5u;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != 0; ++c) h = (h ^ *c) * 0x01000193u;
  return h & 0x3FFF;
}

uint32_t addr_bucket(uint32_t addr_net) {
  uint32_t word = 0;
  memcpy(&word, &addr_net, 4);  // little-endian word of the bytes in network order
  return ((word * 0x1E3779B1u) >> 15) & 0x3FFF;
}

void unlink_recent(Pool& p, int32_t i) {
  Entry& e = p.entries[static_cast<size_t>(i)];
  if (e.more_recent != kNone) p.entries[static_cast<size_t>(e.more_recent)].less_recent = e.less_recent;
  else p.head = e.less_recent;
  if (e.less_recent != kNone) p.entries[static_cast<size_t>(e.less_recent)].more_recent = e.more_recent;
  else p.tail = e.more_recent;
  e.more_recent = e.less_recent = kNone;
}

void push_head(Pool& p, int32_t i) {
  Entry& e = p.entries[static_cast<size_t>(i)];
  e.less_recent = p.head;
  e.more_recent = kNone;
  if (p.head != kNone) p.entries[static_cast<size_t>(p.head)].more_recent = i;
  p.head = i;
  if (p.tail == kNone) p.tail = i;
}

void touch(Pool& p, int32_t i) {
  if (p.head == i) return;
  unlink_recent(p, i);
  push_head(p, i);
}

void unlink_chain(std::array<int32_t, kBuckets>& buckets, uint32_t b, int32_t i, int32_t Entry::*link, Pool& p) {
  int32_t* cur = &buckets[b];
  while (*cur != kNone) {
    if (*cur == i) {
      *cur = p.entries[static_cast<size_t>(i)].*link;
      return;
    }
    cur = &(p.entries[static_cast<size_t>(*cur)].*link);
  }
}

void release(Pool& p, int32_t i) {
  Entry& e = p.entries[static_cast<size_t>(i)];
  unlink_chain(p.by_name, name_bucket(e.name), i, &Entry::name_link, p);
  unlink_chain(p.by_addr, addr_bucket(e.address), i, &Entry::addr_link, p);
  unlink_recent(p, i);
  e = Entry{};
  p.free_stack.push_back(i);
}

int32_t find_addr(Pool& p, uint32_t addr) {
  for (int32_t i = p.by_addr[addr_bucket(addr)]; i != kNone; i = p.entries[static_cast<size_t>(i)].addr_link)
    if (p.entries[static_cast<size_t>(i)].address == addr) return i;
  return kNone;
}

uint32_t draw(Pool& p) {
  uint32_t v = p.counter;
  while ((v & 0xff) == 0 || (v & 0xff) == 0xff) {
    ++v;
    if (v >= kEnd) v = kFirst;
  }
  p.counter = v + 1 >= kEnd ? kFirst : v + 1;
  return htonl(v);
}

}  // namespace

namespace vc {
void fakeip_reset() { pool().reset(); }
}  // namespace vc

extern "C" {

uint32_t vc_fakeip_assign(const char* name) {
  bool created = false;
  return vc::fakeip_assign(name, created);
}

}  // extern "C"

uint32_t vc::fakeip_assign(const char* name, bool& created) {
  created = false;
  if (name == nullptr || name[0] == 0) return 0;
  Pool& p = pool();
  char stored[256];
  snprintf(stored, sizeof stored, "%s", name);
  uint32_t nb = name_bucket(stored);
  for (int32_t i = p.by_name[nb]; i != kNone; i = p.entries[static_cast<size_t>(i)].name_link) {
    if (strcmp(p.entries[static_cast<size_t>(i)].name, stored) == 0) {
      touch(p, i);
      return p.entries[static_cast<size_t>(i)].address;
    }
  }
  // A full pool gives up its least recently used entry and the new name
  // takes over that entry's address; the counter no longer advances. Only
  // while entries are free is a new address drawn (and, once the counter has
  // wrapped round, taken from whichever live entry still holds it).
  uint32_t addr = 0;
  int32_t i = kNone;
  if (p.free_stack.empty()) {
    addr = p.entries[static_cast<size_t>(p.tail)].address;
    release(p, p.tail);
    i = p.free_stack.back();
    p.free_stack.pop_back();
  } else {
    i = p.free_stack.back();
    p.free_stack.pop_back();
    addr = draw(p);
    int32_t holder = find_addr(p, addr);
    if (holder != kNone) release(p, holder);  // pushes the holder; we keep the entry we popped
  }
  Entry& e = p.entries[static_cast<size_t>(i)];
  e.address = addr;
  memcpy(e.name, stored, sizeof e.name);
  e.name_link = p.by_name[nb];
  p.by_name[nb] = i;
  uint32_t ab = addr_bucket(addr);
  e.addr_link = p.by_addr[ab];
  p.by_addr[ab] = i;
  push_head(p, i);
  created = true;
  return addr;
}

extern "C" {

const char* vc_fakeip_lookup(uint32_t addr) {
  Pool& p = pool();
  int32_t i = find_addr(p, addr);
  if (i == kNone) return nullptr;
  touch(p, i);
  return p.entries[static_cast<size_t>(i)].name;
}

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
