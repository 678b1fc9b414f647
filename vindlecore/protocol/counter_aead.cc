#include "protocol/counter_aead.h"

#include <string.h>

namespace vc {

CounterAead::~CounterAead() {
  if (ready_) EVP_AEAD_CTX_cleanup(&ctx_);
}

bool CounterAead::init(const EVP_AEAD* aead, const uint8_t* key, size_t key_len, const uint8_t nonce[kNonceSize],
                       size_t counter_bytes) {
  if (ready_) EVP_AEAD_CTX_cleanup(&ctx_);
  memcpy(nonce_, nonce, kNonceSize);
  counter_bytes_ = counter_bytes == 0 || counter_bytes > kNonceSize ? kNonceSize : counter_bytes;
  ready_ = EVP_AEAD_CTX_init(&ctx_, aead, key, key_len, kTag, nullptr) == 1;
  return ready_;
}

void CounterAead::step() {
  for (size_t i = 0; i < counter_bytes_; ++i)
    if (++nonce_[i] != 0) break;
}

bool CounterAead::seal(const uint8_t* in, size_t len, std::vector<uint8_t>& out) {
  if (!ready_) return false;
  size_t at = out.size();
  out.resize(at + len + kTag);
  size_t n = 0;
  if (EVP_AEAD_CTX_seal(&ctx_, out.data() + at, &n, len + kTag, nonce_, kNonceSize, in, len, nullptr, 0) != 1) {
    out.resize(at);
    return false;
  }
  step();
  return true;
}

bool CounterAead::open(const uint8_t* in, size_t len, uint8_t* out, size_t* out_len) {
  if (!ready_ || len < kTag) return false;
  if (EVP_AEAD_CTX_open(&ctx_, out, out_len, len - kTag, nonce_, kNonceSize, in, len, nullptr, 0) != 1) return false;
  step();
  return true;
}

}  // namespace vc
