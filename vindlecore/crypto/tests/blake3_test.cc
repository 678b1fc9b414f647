#include "crypto/blake3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testing/hex.h"

namespace {

using vc::Blake3;

using vc::testing::hex;

// The input pattern of the published BLAKE3 test vectors: 0, 1, ..., 250, 0, 1, ...
std::vector<std::uint8_t> pattern(size_t n) {
  std::vector<std::uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i % 251);
  return v;
}

constexpr char kVectorKey[] = "whats the Elvish word for friend";
constexpr char kVectorContext[] = "BLAKE3 2019-12-27 16:29:52 test vectors context";

std::span<const std::uint8_t, 32> vectorKey() {
  return std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(kVectorKey), 32);
}

// A second, deliberately plain BLAKE3: the recursive tree of the paper (left
// subtree = largest power-of-two number of chunks that leaves at least one byte
// for the right), with its own compression function.
namespace ref {

constexpr std::uint32_t IV[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr int kSchedule[7][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
};
constexpr std::uint32_t START = 1, END = 2, PARENT = 4, ROOT = 8, KEYED = 16, CTX = 32, MAT = 64;

std::uint32_t rot(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::array<std::uint32_t, 16> compress(const std::uint32_t h[8], const std::uint8_t* block, std::uint64_t t,
                                       std::uint32_t len, std::uint32_t flags) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = 0;
    for (int b = 0; b < 4; ++b) m[i] |= std::uint32_t(block[4 * i + b]) << (8 * b);
  }
  std::uint32_t v[16];
  for (int i = 0; i < 8; ++i) v[i] = h[i];
  for (int i = 0; i < 4; ++i) v[8 + i] = IV[i];
  v[12] = std::uint32_t(t);
  v[13] = std::uint32_t(t >> 32);
  v[14] = len;
  v[15] = flags;
  auto G = [&](int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
    v[a] += v[b] + x;
    v[d] = rot(v[d] ^ v[a], 16);
    v[c] += v[d];
    v[b] = rot(v[b] ^ v[c], 12);
    v[a] += v[b] + y;
    v[d] = rot(v[d] ^ v[a], 8);
    v[c] += v[d];
    v[b] = rot(v[b] ^ v[c], 7);
  };
  for (const auto& s : kSchedule) {
    G(0, 4, 8, 12, m[s[0]], m[s[1]]);
    G(1, 5, 9, 13, m[s[2]], m[s[3]]);
    G(2, 6, 10, 14, m[s[4]], m[s[5]]);
    G(3, 7, 11, 15, m[s[6]], m[s[7]]);
    G(0, 5, 10, 15, m[s[8]], m[s[9]]);
    G(1, 6, 11, 12, m[s[10]], m[s[11]]);
    G(2, 7, 8, 13, m[s[12]], m[s[13]]);
    G(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  std::array<std::uint32_t, 16> out;
  for (int i = 0; i < 8; ++i) {
    out[i] = v[i] ^ v[i + 8];
    out[i + 8] = v[i + 8] ^ h[i];
  }
  return out;
}

// The last compression of a node, kept open so the root flag can be added.
struct Node {
  std::uint32_t h[8];
  std::uint8_t block[64];
  std::uint64_t t;
  std::uint32_t len;
  std::uint32_t flags;
  std::array<std::uint32_t, 8> cv() const {
    auto o = compress(h, block, t, len, flags);
    return {o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7]};
  }
};

Node node(const std::uint32_t key[8], const std::uint8_t* in, size_t len, std::uint64_t chunk, std::uint32_t flags) {
  if (len <= 1024) {
    Node n;
    std::memcpy(n.h, key, 32);
    size_t blocks = len == 0 ? 1 : (len + 63) / 64;
    for (size_t i = 0; i < blocks; ++i) {
      std::uint8_t block[64] = {};
      size_t blen = std::min<size_t>(64, len - i * 64);
      if (blen > 0) std::memcpy(block, in + i * 64, blen);
      std::uint32_t f = flags | (i == 0 ? START : 0u) | (i + 1 == blocks ? END : 0u);
      if (i + 1 == blocks) {
        std::memcpy(n.block, block, 64);
        n.t = chunk;
        n.len = std::uint32_t(blen);
        n.flags = f;
      } else {
        auto o = compress(n.h, block, chunk, 64, f);
        std::memcpy(n.h, o.data(), 32);
      }
    }
    return n;
  }
  size_t chunks = (len + 1023) / 1024;
  size_t left_chunks = 1;
  while (left_chunks * 2 < chunks) left_chunks *= 2;
  size_t left_len = left_chunks * 1024;
  auto l = node(key, in, left_len, chunk, flags).cv();
  auto r = node(key, in + left_len, len - left_len, chunk + left_chunks, flags).cv();
  Node n;
  std::memcpy(n.h, key, 32);
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 4; ++b) {
      n.block[4 * i + b] = std::uint8_t(l[i] >> (8 * b));
      n.block[32 + 4 * i + b] = std::uint8_t(r[i] >> (8 * b));
    }
  n.t = 0;
  n.len = 64;
  n.flags = flags | PARENT;
  return n;
}

std::vector<std::uint8_t> root(const Node& n, size_t out_len) {
  std::vector<std::uint8_t> out;
  for (std::uint64_t t = 0; out.size() < out_len; ++t) {
    auto o = compress(n.h, n.block, t, n.len, n.flags | ROOT);
    for (int i = 0; i < 16 && out.size() < out_len; ++i)
      for (int b = 0; b < 4 && out.size() < out_len; ++b) out.push_back(std::uint8_t(o[i] >> (8 * b)));
  }
  return out;
}

void keyWords(const std::uint8_t* k, std::uint32_t w[8]) {
  for (int i = 0; i < 8; ++i) w[i] = std::uint32_t(k[4 * i]) | std::uint32_t(k[4 * i + 1]) << 8 |
                                    std::uint32_t(k[4 * i + 2]) << 16 | std::uint32_t(k[4 * i + 3]) << 24;
}

std::vector<std::uint8_t> hash(std::span<const std::uint8_t> in, size_t out_len) {
  return root(node(IV, in.data(), in.size(), 0, 0), out_len);
}
std::vector<std::uint8_t> keyed(const std::uint8_t* key, std::span<const std::uint8_t> in, size_t out_len) {
  std::uint32_t k[8];
  keyWords(key, k);
  return root(node(k, in.data(), in.size(), 0, KEYED), out_len);
}
std::vector<std::uint8_t> derive(std::string_view ctx, std::span<const std::uint8_t> in, size_t out_len) {
  auto ck = root(node(IV, reinterpret_cast<const std::uint8_t*>(ctx.data()), ctx.size(), 0, CTX), 32);
  std::uint32_t k[8];
  keyWords(ck.data(), k);
  return root(node(k, in.data(), in.size(), 0, MAT), out_len);
}

}  // namespace ref

TEST(Blake3, PublishedDigests) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> input;
    const char* expect;
  } cases[] = {
      {"empty", {}, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {"one byte 0", pattern(1), "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
      {"abc", {'a', 'b', 'c'}, "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(Blake3::hash(c.input)), c.expect) << c.name;
}

TEST(Blake3, PublishedKeyedAndDerivedEmptyInput) {
  std::uint8_t out[32];
  Blake3::keyedHash(vectorKey(), {}, out);
  EXPECT_EQ(hex(out), "92b2b75604ed3c761f9d6f62392c8a9227ad0ea3f09573e783f1498a4ed60d26");
  Blake3::deriveKey(kVectorContext, {}, out);
  EXPECT_EQ(hex(out), "2cc39783c223154fea8dfb7c1b1660f2ac2dcbd1c1de8277b0b0dd39b7e50d7d");
}

// The lengths of the published vector set, around every chunk and tree edge.
constexpr size_t kVectorLengths[] = {0,    1,    1023, 1024, 1025, 2048, 2049,  3072,  3073,  4096,  4097,
                                     5120, 5121, 6144, 6145, 7168, 7169, 8192,  8193,  16384, 31744, 102400};

TEST(Blake3, AllModesMatchTreeReferenceWithExtendedOutput) {
  for (size_t len : kVectorLengths) {
    auto in = pattern(len);
    std::vector<std::uint8_t> out(131);
    Blake3::hash(in, out);
    EXPECT_EQ(hex(out), hex(ref::hash(in, 131))) << "hash " << len;
    Blake3::keyedHash(vectorKey(), in, out);
    EXPECT_EQ(hex(out), hex(ref::keyed(reinterpret_cast<const std::uint8_t*>(kVectorKey), in, 131)))
        << "keyed " << len;
    Blake3::deriveKey(kVectorContext, in, out);
    EXPECT_EQ(hex(out), hex(ref::derive(kVectorContext, in, 131))) << "derive " << len;
  }
}

TEST(Blake3, IncrementalRandomSplitsMatchOneShot) {
  std::mt19937 rng(42);
  for (size_t len : kVectorLengths) {
    auto in = pattern(len);
    auto want = Blake3::hash(in);
    for (int round = 0; round < 4; ++round) {
      Blake3 h;
      size_t pos = 0;
      while (pos < in.size()) {
        size_t step = std::min<size_t>(in.size() - pos, round == 0 ? 1 : rng() % 3000);
        h.update({in.data() + pos, step});
        pos += step;
      }
      std::array<std::uint8_t, 32> got;
      h.finalize(got);
      ASSERT_EQ(hex(got), hex(want)) << "len " << len << " round " << round;
    }
  }
}

TEST(Blake3, SeekedOutputIsSliceOfLongOutput) {
  auto in = pattern(2049);
  Blake3 h;
  h.update(in);
  std::vector<std::uint8_t> whole(300);
  h.finalize(whole);
  for (std::uint64_t seek : {1u, 63u, 64u, 65u, 200u}) {
    std::vector<std::uint8_t> part(50);
    h.finalize(part, seek);
    EXPECT_EQ(hex(part), hex({whole.data() + seek, 50})) << "seek " << seek;
  }
  // Output length does not change the prefix.
  std::array<std::uint8_t, 32> short_out;
  h.finalize(short_out);
  EXPECT_EQ(hex(short_out), hex({whole.data(), 32}));
}

}  // namespace
