// The BLAKE2 compression core shared by the one-shot functions and the
// incremental vc::Blake2s (blake2.h). Internal to vindle_crypto.
#pragma once

#include <openssl/mem.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace vc::detail {

inline constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

// Word-size traits: BLAKE2s works on 32-bit words with 10 rounds, BLAKE2b on
// 64-bit words with 12 rounds.
struct Blake2sTraits {
  using Word = std::uint32_t;
  static constexpr int kRounds = 10;
  static constexpr int kR1 = 16, kR2 = 12, kR3 = 8, kR4 = 7;
  static constexpr size_t kMaxOut = 32;
  static constexpr Word kIV[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                  0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};
};

struct Blake2bTraits {
  using Word = std::uint64_t;
  static constexpr int kRounds = 12;
  static constexpr int kR1 = 32, kR2 = 24, kR3 = 16, kR4 = 63;
  static constexpr size_t kMaxOut = 64;
  static constexpr Word kIV[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                                  0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                                  0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};
};

template <typename W>
constexpr W rotr(W x, int n) {
  return static_cast<W>((x >> n) | (x << (sizeof(W) * 8 - n)));
}

template <typename W>
W loadLE(const std::uint8_t* p) {
  W w = 0;
  for (size_t i = 0; i < sizeof(W); ++i) w |= static_cast<W>(p[i]) << (8 * i);
  return w;
}

template <typename T>
class Blake2 {
 public:
  using Word = typename T::Word;
  static constexpr size_t kBlock = 16 * sizeof(Word);

  Blake2(size_t out_len, const std::uint8_t* key, size_t key_len) : out_len_(out_len) {
    for (int i = 0; i < 8; ++i) h_[i] = T::kIV[i];
    h_[0] ^= static_cast<Word>(0x01010000u ^ (key_len << 8) ^ out_len);
    if (key_len > 0) {
      std::memcpy(buf_.data(), key, key_len);
      buf_len_ = kBlock;  // the zero-padded key block goes first
    }
  }
  ~Blake2() { OPENSSL_cleanse(buf_.data(), buf_.size()); }
  size_t out_len() const { return out_len_; }

  void update(const std::uint8_t* data, size_t len) {
    while (len > 0) {
      if (buf_len_ == kBlock) {  // a full block is only compressed once more input follows
        addCount(kBlock);
        compress(false);
        buf_len_ = 0;
      }
      size_t take = std::min(len, kBlock - buf_len_);
      std::memcpy(buf_.data() + buf_len_, data, take);
      buf_len_ += take;
      data += take;
      len -= take;
    }
  }

  void finish(std::uint8_t* out) {
    addCount(buf_len_);
    std::memset(buf_.data() + buf_len_, 0, kBlock - buf_len_);
    compress(true);
    std::uint8_t full[T::kMaxOut];
    for (size_t i = 0; i < 8; ++i)
      for (size_t b = 0; b < sizeof(Word); ++b) full[i * sizeof(Word) + b] = static_cast<std::uint8_t>(h_[i] >> (8 * b));
    std::memcpy(out, full, out_len_);
    OPENSSL_cleanse(full, sizeof full);
  }

 private:
  void addCount(size_t n) {
    t_[0] += static_cast<Word>(n);
    if (t_[0] < static_cast<Word>(n)) ++t_[1];
  }

  static void g(Word* v, int a, int b, int c, int d, Word x, Word y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr<Word>(v[d] ^ v[a], T::kR1);
    v[c] = v[c] + v[d];
    v[b] = rotr<Word>(v[b] ^ v[c], T::kR2);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr<Word>(v[d] ^ v[a], T::kR3);
    v[c] = v[c] + v[d];
    v[b] = rotr<Word>(v[b] ^ v[c], T::kR4);
  }

  void compress(bool last) {
    Word m[16];
    Word v[16];
    for (int i = 0; i < 16; ++i) m[i] = loadLE<Word>(buf_.data() + i * sizeof(Word));
    for (int i = 0; i < 8; ++i) {
      v[i] = h_[i];
      v[i + 8] = T::kIV[i];
    }
    v[12] ^= t_[0];
    v[13] ^= t_[1];
    if (last) v[14] = ~v[14];
    for (int r = 0; r < T::kRounds; ++r) {
      const std::uint8_t* s = kSigma[r];
      g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
      g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
      g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
      g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
      g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
      g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
      g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
      g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
    OPENSSL_cleanse(m, sizeof m);
    OPENSSL_cleanse(v, sizeof v);
  }

  size_t out_len_;
  Word h_[8];
  Word t_[2] = {0, 0};
  std::array<std::uint8_t, kBlock> buf_{};
  size_t buf_len_ = 0;
};

}  // namespace vc::detail
