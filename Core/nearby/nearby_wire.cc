#include "nearby/nearby_wire.h"

#include <unistd.h>

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "model/text.h"
#include "support/json.h"
#include "support/url.h"

namespace vindle::nearby {

std::string encodePayload(const NearbyPayload& payload) {
  try {
    Json servers = Json::array();
    for (const auto& server : payload.servers) servers.push_back(server.toJSON(DateStrategy::referenceSeconds));
    Json object = {{"pin", payload.pin}, {"senderName", payload.senderName}, {"servers", std::move(servers)}};
    return writeJSON(object);
  } catch (const std::exception&) {
    return {};
  }
}

std::string encodeAck(const NearbyAck& ack) {
  try {
    Json object = {{"ok", ack.ok}, {"count", ack.count}};
    if (ack.message) object["message"] = *ack.message;
    return writeJSON(object);
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<NearbyPayload> decodePayload(std::string_view body) {
  auto json = parseJSON(body);
  if (!json || !json->is_object()) return std::nullopt;
  try {
    NearbyPayload payload;
    payload.pin = decodeString(json->at("pin"), "pin");
    payload.senderName = decodeString(json->at("senderName"), "senderName");
    const Json& servers = json->at("servers");
    if (!servers.is_array()) return std::nullopt;
    payload.servers.reserve(servers.size());
    for (const auto& item : servers) {
      payload.servers.push_back(ProxyServer::fromJSON(item, DateStrategy::referenceSeconds));
    }
    return payload;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<NearbyAck> decodeAck(std::string_view body) {
  auto json = parseJSON(body);
  if (!json || !json->is_object()) return std::nullopt;
  auto ok = json->find("ok");
  auto count = json->find("count");
  if (ok == json->end() || !ok->is_boolean()) return std::nullopt;
  if (count == json->end() || !count->is_number_integer()) return std::nullopt;
  NearbyAck ack{ok->get<bool>(), count->get<std::int64_t>(), std::nullopt};
  auto message = json->find("message");
  if (message != json->end() && !message->is_null()) {
    if (!message->is_string()) return std::nullopt;
    ack.message = message->get<std::string>();
  }
  return ack;
}

std::string encodeFrame(std::string_view body) {
  auto n = static_cast<std::uint32_t>(body.size());
  std::string frame;
  frame.reserve(kFrameHeaderLength + body.size());
  frame.push_back(static_cast<char>(n >> 24));
  frame.push_back(static_cast<char>(n >> 16));
  frame.push_back(static_cast<char>(n >> 8));
  frame.push_back(static_cast<char>(n));
  frame.append(body);
  return frame;
}

std::optional<std::uint32_t> frameBodyLength(const std::uint8_t header[kFrameHeaderLength]) {
  std::uint32_t n = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                    (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (n == 0 || n > kMaxBodyLength) return std::nullopt;
  return n;
}

std::size_t FrameReader::feed(std::string_view bytes) {
  std::size_t used = 0;
  while (used < bytes.size() && (state_ == State::header || state_ == State::body)) {
    if (state_ == State::header) {
      while (headerFill_ < kFrameHeaderLength && used < bytes.size()) {
        header_[headerFill_++] = static_cast<std::uint8_t>(bytes[used++]);
      }
      if (headerFill_ < kFrameHeaderLength) break;
      auto length = frameBodyLength(header_);
      if (!length) {
        state_ = State::refused;
        break;
      }
      length_ = *length;
      state_ = State::body;
    } else {
      std::size_t take = std::min<std::size_t>(length_ - body_.size(), bytes.size() - used);
      body_.append(bytes.substr(used, take));
      used += take;
      if (body_.size() == length_) state_ = State::done;
    }
  }
  return used;
}

std::size_t FrameReader::wanted() const {
  switch (state_) {
    case State::header: return kFrameHeaderLength - headerFill_;
    case State::body: return length_ - body_.size();
    default: return 0;
  }
}

std::string pairingURL(std::string_view name, std::string_view pin) {
  return "vindleproxy://pair?name=" + percentEncode(name) + "&pin=" + percentEncode(pin);
}

std::optional<std::pair<std::string, std::string>> parsePairingURL(std::string_view text) {
  std::string trimmed = trimmedUnicode(text, true);
  auto url = parseURL(trimmed);
  if (!url || url->scheme != "vindleproxy" || !url->hasAuthority || url->percentEncodedHost != "pair") {
    return std::nullopt;
  }
  auto name = url->queryValue("name");
  auto pin = url->queryValue("pin");
  if (!name || !pin || name->empty() || pin->empty()) return std::nullopt;
  return std::make_pair(std::move(*name), std::move(*pin));
}

std::string formatPinNumber(std::uint32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%06u", number % 1'000'000u);
  return text;
}

std::string newPin() {
  // 4,294,000,000 is the largest multiple of 1,000,000 that fits: draws at or
  // above it are thrown away so every PIN is equally likely.
  constexpr std::uint32_t kLimit = 4'294'000'000u;
  for (;;) {
    std::uint8_t bytes[4];
    RAND_bytes(bytes, sizeof bytes);
    std::uint32_t n = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                      (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    if (n < kLimit) return formatPinNumber(n % 1'000'000u);
  }
}

std::string defaultDeviceName() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return std::string(kFallbackDeviceName);
}

}  // namespace vindle::nearby
