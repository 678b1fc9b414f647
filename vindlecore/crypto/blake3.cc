#include "crypto/blake3.h"

#include <openssl/mem.h>

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"

namespace vc {
namespace {

constexpr std::uint32_t kIV[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                  0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};
constexpr std::uint8_t kPermutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

constexpr std::uint32_t kChunkStart = 1u << 0;
constexpr std::uint32_t kChunkEnd = 1u << 1;
constexpr std::uint32_t kParent = 1u << 2;
constexpr std::uint32_t kRoot = 1u << 3;
constexpr std::uint32_t kKeyedHash = 1u << 4;
constexpr std::uint32_t kDeriveKeyContext = 1u << 5;
constexpr std::uint32_t kDeriveKeyMaterial = 1u << 6;

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline void g(std::uint32_t* s, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
  s[a] = s[a] + s[b] + x;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + y;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

// The full 16-word compression output; the first 8 words are the chaining value.
void compress(const std::uint32_t cv[8], const std::uint8_t block[64], std::uint64_t counter,
              std::uint32_t block_len, std::uint32_t flags, std::uint32_t out[16]) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load_le32(block + 4 * i);
  std::uint32_t s[16] = {cv[0],  cv[1],  cv[2],  cv[3],
                         cv[4],  cv[5],  cv[6],  cv[7],
                         kIV[0], kIV[1], kIV[2], kIV[3],
                         static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32),
                         block_len, flags};
  for (int r = 0; r < 7; ++r) {
    g(s, 0, 4, 8, 12, m[0], m[1]);
    g(s, 1, 5, 9, 13, m[2], m[3]);
    g(s, 2, 6, 10, 14, m[4], m[5]);
    g(s, 3, 7, 11, 15, m[6], m[7]);
    g(s, 0, 5, 10, 15, m[8], m[9]);
    g(s, 1, 6, 11, 12, m[10], m[11]);
    g(s, 2, 7, 8, 13, m[12], m[13]);
    g(s, 3, 4, 9, 14, m[14], m[15]);
    if (r < 6) {
      std::uint32_t p[16];
      for (int i = 0; i < 16; ++i) p[i] = m[kPermutation[i]];
      std::memcpy(m, p, sizeof m);
    }
  }
  for (int i = 0; i < 8; ++i) {
    out[i] = s[i] ^ s[i + 8];
    out[i + 8] = s[i + 8] ^ cv[i];
  }
}

void parentCv(const std::uint32_t left[8], const std::uint32_t right[8], const std::uint32_t key[8],
              std::uint32_t flags, std::uint32_t out_cv[8]) {
  std::uint8_t block[64];
  for (int i = 0; i < 8; ++i) {
    store_le32(block + 4 * i, left[i]);
    store_le32(block + 32 + 4 * i, right[i]);
  }
  std::uint32_t out[16];
  compress(key, block, 0, 64, flags | kParent, out);
  std::memcpy(out_cv, out, 32);
}

}  // namespace

Blake3::Blake3() : Blake3(kIV, 0) {}

Blake3::Blake3(std::span<const std::uint8_t, kKeyLen> key) : flags_(kKeyedHash) {
  for (int i = 0; i < 8; ++i) key_[i] = load_le32(key.data() + 4 * i);
  resetChunk(0);
}

Blake3::Blake3(const std::uint32_t key_words[8], std::uint32_t flags) : flags_(flags) {
  std::memcpy(key_, key_words, sizeof key_);
  resetChunk(0);
}

Blake3 Blake3::deriveKey(std::string_view context) {
  Blake3 context_hasher(kIV, kDeriveKeyContext);
  context_hasher.update({reinterpret_cast<const std::uint8_t*>(context.data()), context.size()});
  std::uint8_t context_key[kKeyLen];
  context_hasher.finalize(context_key);
  std::uint32_t words[8];
  for (int i = 0; i < 8; ++i) words[i] = load_le32(context_key + 4 * i);
  Blake3 h(words, kDeriveKeyMaterial);
  OPENSSL_cleanse(context_key, sizeof context_key);
  OPENSSL_cleanse(words, sizeof words);
  return h;
}

Blake3::~Blake3() {
  OPENSSL_cleanse(key_, sizeof key_);
  OPENSSL_cleanse(&chunk_, sizeof chunk_);
  OPENSSL_cleanse(cv_stack_, sizeof cv_stack_);
}

void Blake3::resetChunk(std::uint64_t counter) {
  std::memcpy(chunk_.cv, key_, sizeof key_);
  chunk_.counter = counter;
  std::memset(chunk_.block, 0, sizeof chunk_.block);
  chunk_.block_len = 0;
  chunk_.blocks_compressed = 0;
  chunk_.flags = flags_;
}

size_t Blake3::chunkLen() const { return kBlockLen * chunk_.blocks_compressed + chunk_.block_len; }

void Blake3::chunkUpdate(const std::uint8_t* data, size_t len) {
  while (len > 0) {
    if (chunk_.block_len == kBlockLen) {
      std::uint32_t start = chunk_.blocks_compressed == 0 ? kChunkStart : 0;
      std::uint32_t out[16];
      compress(chunk_.cv, chunk_.block, chunk_.counter, kBlockLen, chunk_.flags | start, out);
      std::memcpy(chunk_.cv, out, 32);
      ++chunk_.blocks_compressed;
      std::memset(chunk_.block, 0, sizeof chunk_.block);
      chunk_.block_len = 0;
    }
    size_t take = std::min(len, kBlockLen - chunk_.block_len);
    std::memcpy(chunk_.block + chunk_.block_len, data, take);
    chunk_.block_len = static_cast<std::uint8_t>(chunk_.block_len + take);
    data += take;
    len -= take;
  }
}

Blake3::Output Blake3::chunkOutput() const {
  Output o;
  std::memcpy(o.cv, chunk_.cv, sizeof o.cv);
  std::memcpy(o.block, chunk_.block, sizeof o.block);
  o.counter = chunk_.counter;
  o.block_len = chunk_.block_len;
  o.flags = chunk_.flags | (chunk_.blocks_compressed == 0 ? kChunkStart : 0) | kChunkEnd;
  return o;
}

void Blake3::pushCv(const std::uint32_t cv[8], std::uint64_t total_chunks) {
  // Merge completed subtrees: one merge per trailing zero bit of the chunk count.
  std::uint32_t merged[8];
  std::memcpy(merged, cv, sizeof merged);
  while ((total_chunks & 1) == 0) {
    --cv_stack_len_;
    parentCv(cv_stack_[cv_stack_len_], merged, key_, flags_, merged);
    total_chunks >>= 1;
  }
  std::memcpy(cv_stack_[cv_stack_len_], merged, sizeof merged);
  ++cv_stack_len_;
}

void Blake3::update(std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  size_t len = data.size();
  while (len > 0) {
    // A full chunk is only closed once more input follows: the last chunk may be the root.
    if (chunkLen() == kChunkLen) {
      Output o = chunkOutput();
      std::uint32_t out[16];
      compress(o.cv, o.block, o.counter, o.block_len, o.flags, out);
      std::uint64_t total = chunk_.counter + 1;
      pushCv(out, total);
      resetChunk(total);
    }
    size_t take = std::min(len, kChunkLen - chunkLen());
    chunkUpdate(p, take);
    p += take;
    len -= take;
  }
}

void Blake3::finalize(std::span<std::uint8_t> out, std::uint64_t seek) const {
  Output o = chunkOutput();
  for (size_t i = cv_stack_len_; i > 0; --i) {
    std::uint32_t full[16];
    compress(o.cv, o.block, o.counter, o.block_len, o.flags, full);
    std::uint8_t block[64];
    for (int w = 0; w < 8; ++w) {
      store_le32(block + 4 * w, cv_stack_[i - 1][w]);
      store_le32(block + 32 + 4 * w, full[w]);
    }
    std::memcpy(o.cv, key_, sizeof key_);
    std::memcpy(o.block, block, sizeof block);
    o.counter = 0;
    o.block_len = kBlockLen;
    o.flags = flags_ | kParent;
  }
  // Root output: block counter t gives output bytes 64t .. 64t+63.
  std::uint64_t block_counter = seek / kBlockLen;
  size_t offset = static_cast<size_t>(seek % kBlockLen);
  size_t pos = 0;
  while (pos < out.size()) {
    std::uint32_t words[16];
    compress(o.cv, o.block, block_counter, o.block_len, o.flags | kRoot, words);
    std::uint8_t bytes[64];
    for (int w = 0; w < 16; ++w) store_le32(bytes + 4 * w, words[w]);
    size_t take = std::min(out.size() - pos, kBlockLen - offset);
    std::memcpy(out.data() + pos, bytes + offset, take);
    pos += take;
    offset = 0;
    ++block_counter;
    OPENSSL_cleanse(bytes, sizeof bytes);
  }
  OPENSSL_cleanse(&o, sizeof o);
}

std::array<std::uint8_t, Blake3::kOutLen> Blake3::hash(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, kOutLen> out;
  hash(data, out);
  return out;
}

void Blake3::hash(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
  Blake3 h;
  h.update(data);
  h.finalize(out);
}

void Blake3::keyedHash(std::span<const std::uint8_t, kKeyLen> key, std::span<const std::uint8_t> data,
                       std::span<std::uint8_t> out) {
  Blake3 h(key);
  h.update(data);
  h.finalize(out);
}

void Blake3::deriveKey(std::string_view context, std::span<const std::uint8_t> material,
                       std::span<std::uint8_t> out) {
  Blake3 h = deriveKey(context);
  h.update(material);
  h.finalize(out);
}

}  // namespace vc
