#pragma once

// The nearby transfer's wire: every message is a frame of a 4-byte big-endian
// body length and the body. The sender's message (`NearbyPayload`) and the
// receiver's reply (`NearbyAck`) are JSON; servers travel in their stored JSON
// form with dates as seconds since 2001-01-01. Pure code: no sockets.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/proxy_server.h"

namespace vindle::nearby {

inline constexpr std::string_view kServiceType = "_vindleproxy._tcp";
inline constexpr std::string_view kNameTxtKey = "name";
inline constexpr std::string_view kFallbackDeviceName = "Mac";
// A body of 1 to this many bytes is read; any other length is refused unread.
inline constexpr std::uint32_t kMaxBodyLength = 3'999'999;
inline constexpr std::size_t kFrameHeaderLength = 4;

// The receiver's refusal texts, carried in the acknowledgement as they stand.
inline constexpr std::string_view kIncorrectPinMessage = "Incorrect PIN";
inline constexpr std::string_view kMalformedPayloadMessage = "Malformed payload";
// Sent, unheard, to an address that must wait after wrong PINs.
inline constexpr std::string_view kTooManyAttemptsMessage = "Too many attempts";

struct NearbyPayload {
  std::string pin;
  std::string senderName;
  std::vector<ProxyServer> servers;
};

struct NearbyAck {
  bool ok = false;
  std::int64_t count = 0;
  std::optional<std::string> message;
  bool operator==(const NearbyAck&) const = default;

  static NearbyAck accepted(std::int64_t count) { return {true, count, std::nullopt}; }
  static NearbyAck refused(std::string_view message) { return {false, 0, std::string(message)}; }
};

// JSON text without added white space; an empty string when encoding fails.
std::string encodePayload(const NearbyPayload& payload);
std::string encodeAck(const NearbyAck& ack);
// nullopt for anything that is not valid JSON of the message's shape (a
// required key missing, a server record that does not decode).
std::optional<NearbyPayload> decodePayload(std::string_view body);
std::optional<NearbyAck> decodeAck(std::string_view body);

// Header and body as one buffer (the writer does not apply the reader's cap).
std::string encodeFrame(std::string_view body);
// The body length a header announces, or nullopt when it is 0 or above the cap.
std::optional<std::uint32_t> frameBodyLength(const std::uint8_t header[kFrameHeaderLength]);

// Reads one frame from bytes as they arrive in pieces of any size. `feed`
// takes what it needs and returns how many bytes it used; the bytes after the
// frame's end are not taken.
class FrameReader {
 public:
  enum class State { header, body, done, refused };

  std::size_t feed(std::string_view bytes);
  State state() const { return state_; }
  // How many more bytes the frame needs (0 once done or refused).
  std::size_t wanted() const;
  const std::string& body() const { return body_; }
  std::string takeBody() { return std::move(body_); }

 private:
  State state_ = State::header;
  std::uint8_t header_[kFrameHeaderLength] = {};
  std::size_t headerFill_ = 0;
  std::uint32_t length_ = 0;
  std::string body_;
};

// "vindleproxy://pair?name=<name>&pin=<pin>" with both values percent-encoded.
std::string pairingURL(std::string_view name, std::string_view pin);
// The (name, pin) of a pairing text, or nullopt for anything else.
std::optional<std::pair<std::string, std::string>> parsePairingURL(std::string_view text);

// A uniform random PIN of six decimal digits, leading zeros kept.
std::string newPin();
// The PIN form of a number: 42 -> "000042".
std::string formatPinNumber(std::uint32_t number);

// The name this computer announces: its host name, or the fallback.
std::string defaultDeviceName();

}  // namespace vindle::nearby
