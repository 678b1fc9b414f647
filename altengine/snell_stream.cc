#include "snell_stream.h"

#include <openssl/aead.h>
#include <openssl/digest.h>
#include <openssl/hkdf.h>
#include <openssl/mem.h>
#include <openssl/rand.h>

namespace vc::alt {

std::array<std::uint8_t, 12> snell_nonce(std::uint64_t counter) {
  std::array<std::uint8_t, 12> n{};
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return n;
}

std::optional<std::array<std::uint8_t, 32>> snell_session_key(const std::string& psk, std::uint8_t version,
                                                             std::span<const std::uint8_t> salt) {
  std::string info = "snell-v" + std::to_string(version);
  std::array<std::uint8_t, 32> key{};
  if (HKDF(key.data(), key.size(), EVP_sha256(), reinterpret_cast<const std::uint8_t*>(psk.data()), psk.size(),
           salt.data(), salt.size(), reinterpret_cast<const std::uint8_t*>(info.data()), info.size()) != 1)
    return std::nullopt;
  return key;
}

namespace {

bool init(bssl::ScopedEVP_AEAD_CTX& ctx, const std::array<std::uint8_t, 32>& key) {
  return EVP_AEAD_CTX_init(ctx.get(), EVP_aead_chacha20_poly1305(), key.data(), key.size(), kSnellTag, nullptr) == 1;
}

bool chacha(bssl::ScopedEVP_AEAD_CTX& ctx, std::uint64_t counter, std::span<const std::uint8_t> in, Bytes& out,
            bool seal) {
  auto nonce = snell_nonce(counter);
  std::size_t at = out.size(), n = 0;
  out.resize(at + in.size() + kSnellTag);
  int ok = seal ? EVP_AEAD_CTX_seal(ctx.get(), out.data() + at, &n, in.size() + kSnellTag, nonce.data(), nonce.size(),
                                    in.data(), in.size(), nullptr, 0)
                : EVP_AEAD_CTX_open(ctx.get(), out.data() + at, &n, in.size(), nonce.data(), nonce.size(), in.data(),
                                    in.size(), nullptr, 0);
  out.resize(ok == 1 ? at + n : at);
  return ok == 1;
}

}  // namespace

SnellStreamEncryptor::~SnellStreamEncryptor() {
  if (key_) OPENSSL_cleanse(key_->data(), key_->size());
  OPENSSL_cleanse(psk_.data(), psk_.size());
}

bool SnellStreamEncryptor::seal(std::span<const std::uint8_t> plain, Bytes& out) {
  if (!chacha(ctx_, counter_, plain, out, true)) return false;
  ++counter_;
  return true;
}

bool SnellStreamEncryptor::encrypt(std::span<const std::uint8_t> plain, Bytes& out) {
  std::size_t start = out.size();
  if (!key_) {
    std::array<std::uint8_t, 16> salt{};
    if (fixed_salt_) salt = *fixed_salt_;
    else if (RAND_bytes(salt.data(), salt.size()) != 1) return false;
    key_ = snell_session_key(psk_, version_, salt);
    if (!key_ || !init(ctx_, *key_)) {
      key_.reset();
      return false;
    }
    out.insert(out.end(), salt.begin(), salt.end());
  }
  do {
    std::size_t n = std::min(plain.size(), kSnellMaxPayload);
    std::uint8_t len[2] = {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    if (!seal(len, out) || !seal(plain.first(n), out)) {
      out.resize(start);
      return false;
    }
    plain = plain.subspan(n);
  } while (!plain.empty());
  return true;
}

SnellStreamDecryptor::~SnellStreamDecryptor() {
  if (key_) OPENSSL_cleanse(key_->data(), key_->size());
  OPENSSL_cleanse(psk_.data(), psk_.size());
}

bool SnellStreamDecryptor::open(std::size_t n, Bytes& plain) {
  std::span<const std::uint8_t> block(buffer_.data() + pos_, n);
  bool ok = chacha(ctx_, counter_, block, plain, false);
  pos_ += n;
  if (ok) ++counter_;
  return ok;
}

bool SnellStreamDecryptor::decrypt(std::span<const std::uint8_t> in, std::vector<Bytes>& pieces) {
  if (failed_) return false;
  if (pos_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
  buffer_.insert(buffer_.end(), in.begin(), in.end());
  while (true) {
    switch (state_) {
      case State::salt: {
        if (available() < kSnellSalt) return true;
        key_ = snell_session_key(psk_, version_, std::span(buffer_.data() + pos_, kSnellSalt));
        pos_ += kSnellSalt;
        if (!key_ || !init(ctx_, *key_)) {
          failed_ = true;
          return false;
        }
        state_ = State::length;
        break;
      }
      case State::length: {
        if (available() < 2 + kSnellTag) return true;
        Bytes len;
        if (!open(2 + kSnellTag, len) || len.size() != 2) {
          failed_ = true;
          return false;
        }
        expected_ = (static_cast<std::size_t>(len[0]) << 8) | len[1];
        state_ = State::payload;
        break;
      }
      case State::payload: {
        if (available() < expected_ + kSnellTag) return true;
        Bytes plain;
        if (!open(expected_ + kSnellTag, plain)) {
          failed_ = true;
          return false;
        }
        pieces.push_back(std::move(plain));
        state_ = State::length;
        break;
      }
    }
  }
}

}  // namespace vc::alt
