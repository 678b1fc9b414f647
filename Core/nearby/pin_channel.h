#pragma once

// Keeps the nearby exchange secret from whoever listens on the local network.
// Both ends run a password-authenticated key exchange (SPAKE2) keyed by the
// PIN: each sends one short message and derives a key that matches the other
// end's only when both used the same PIN. The JSON messages then travel sealed
// (ChaCha20-Poly1305), one key per direction. An eavesdropper learns neither
// the PIN nor the servers; a sender with a wrong PIN gets one guess per
// connection, told only by the receiver's refusal.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vindle::nearby {

class PinChannel {
 public:
  enum class Role { sender, receiver };

  PinChannel(Role role, std::string_view pin);
  ~PinChannel();
  PinChannel(const PinChannel&) = delete;
  PinChannel& operator=(const PinChannel&) = delete;

  // This end's exchange message, to send to the other end first.
  const std::string& ownMessage() const { return ownMessage_; }
  // Completes the exchange with the other end's message; false when it is not
  // a valid exchange message (the channel is then unusable).
  bool accept(std::string_view peerMessage);
  bool ready() const { return ready_; }

  // Seals one outgoing message; each direction carries one message, so the
  // nonce is fixed and a second seal is refused (nullopt).
  std::optional<std::string> seal(std::string_view plain);
  // Opens the other end's message; nullopt when it was sealed under another
  // key (a different PIN) or altered on the way.
  std::optional<std::string> open(std::string_view sealed) const;

 private:
  struct Spake;
  Role role_;
  std::unique_ptr<Spake> spake_;
  std::string ownMessage_;
  bool ready_ = false;
  bool sealed_ = false;
  std::uint8_t sendKey_[32] = {};
  std::uint8_t receiveKey_[32] = {};
};

}  // namespace vindle::nearby
