#include "nearby/pin_channel.h"

#include <openssl/aead.h>
#include <openssl/curve25519.h>
#include <openssl/mem.h>

#include <cstring>

namespace vindle::nearby {

namespace {

constexpr std::string_view kSenderName = "vindleproxy nearby sender";
constexpr std::string_view kReceiverName = "vindleproxy nearby receiver";
constexpr std::uint8_t kNonce[12] = {};

const std::uint8_t* bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

}  // namespace

struct PinChannel::Spake {
  SPAKE2_CTX* ctx = nullptr;
  ~Spake() {
    if (ctx) SPAKE2_CTX_free(ctx);
  }
};

PinChannel::PinChannel(Role role, std::string_view pin) : role_(role), spake_(std::make_unique<Spake>()) {
  std::string_view mine = role == Role::sender ? kSenderName : kReceiverName;
  std::string_view theirs = role == Role::sender ? kReceiverName : kSenderName;
  spake_->ctx = SPAKE2_CTX_new(role == Role::sender ? spake2_role_alice : spake2_role_bob, bytes(mine), mine.size(),
                               bytes(theirs), theirs.size());
  if (!spake_->ctx) return;
  std::uint8_t message[SPAKE2_MAX_MSG_SIZE];
  size_t length = 0;
  if (SPAKE2_generate_msg(spake_->ctx, message, &length, sizeof message, bytes(pin), pin.size())) {
    ownMessage_.assign(reinterpret_cast<const char*>(message), length);
  }
}

PinChannel::~PinChannel() {
  OPENSSL_cleanse(sendKey_, sizeof sendKey_);
  OPENSSL_cleanse(receiveKey_, sizeof receiveKey_);
}

bool PinChannel::accept(std::string_view peerMessage) {
  if (ready_ || ownMessage_.empty() || !spake_->ctx) return false;
  std::uint8_t key[SPAKE2_MAX_KEY_SIZE];
  size_t length = 0;
  int ok = SPAKE2_process_msg(spake_->ctx, key, &length, sizeof key, bytes(peerMessage), peerMessage.size());
  SPAKE2_CTX_free(spake_->ctx);
  spake_->ctx = nullptr;
  if (!ok || length < 64) {
    OPENSSL_cleanse(key, sizeof key);
    return false;
  }
  // The first half keys what the sender sends, the second what the receiver sends.
  const std::uint8_t* senderKey = key;
  const std::uint8_t* receiverKey = key + 32;
  std::memcpy(sendKey_, role_ == Role::sender ? senderKey : receiverKey, 32);
  std::memcpy(receiveKey_, role_ == Role::sender ? receiverKey : senderKey, 32);
  OPENSSL_cleanse(key, sizeof key);
  ready_ = true;
  return true;
}

std::optional<std::string> PinChannel::seal(std::string_view plain) {
  if (!ready_ || sealed_) return std::nullopt;
  const EVP_AEAD* aead = EVP_aead_chacha20_poly1305();
  bssl::ScopedEVP_AEAD_CTX ctx;
  if (!EVP_AEAD_CTX_init(ctx.get(), aead, sendKey_, sizeof sendKey_, EVP_AEAD_DEFAULT_TAG_LENGTH, nullptr)) {
    return std::nullopt;
  }
  std::string out(plain.size() + EVP_AEAD_max_overhead(aead), '\0');
  size_t length = 0;
  if (!EVP_AEAD_CTX_seal(ctx.get(), reinterpret_cast<std::uint8_t*>(out.data()), &length, out.size(), kNonce,
                         sizeof kNonce, bytes(plain), plain.size(), nullptr, 0)) {
    return std::nullopt;
  }
  out.resize(length);
  sealed_ = true;
  return out;
}

std::optional<std::string> PinChannel::open(std::string_view sealed) const {
  if (!ready_) return std::nullopt;
  const EVP_AEAD* aead = EVP_aead_chacha20_poly1305();
  bssl::ScopedEVP_AEAD_CTX ctx;
  if (!EVP_AEAD_CTX_init(ctx.get(), aead, receiveKey_, sizeof receiveKey_, EVP_AEAD_DEFAULT_TAG_LENGTH, nullptr)) {
    return std::nullopt;
  }
  std::string out(sealed.size(), '\0');
  size_t length = 0;
  if (!EVP_AEAD_CTX_open(ctx.get(), reinterpret_cast<std::uint8_t*>(out.data()), &length, out.size(), kNonce,
                         sizeof kNonce, bytes(sealed), sealed.size(), nullptr, 0)) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace vindle::nearby
