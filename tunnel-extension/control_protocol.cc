#include "control_protocol.h"

#include <algorithm>
#include <array>

#include "support/json.h"
#include "support/named_value.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::tunnel {

bool isAuthorizedPeer(const PeerCredentials& peer, std::optional<gid_t> group) {
  if (peer.uid == 0) return true;
  if (!group) return false;
  if (peer.gid == *group) return true;
  return std::find(peer.groups.begin(), peer.groups.end(), *group) != peer.groups.end();
}

std::vector<std::uint8_t> encodeControlMessage(const ControlMessage& message) {
  if (message.kind.empty() || message.kind.size() > kControlMaxKind) return {};
  size_t size = kControlHeaderSize + message.kind.size() + message.body.size();
  if (size > kControlMaxMessage) return {};
  std::vector<std::uint8_t> record;
  record.reserve(size);
  record.push_back(kControlVersion);
  record.push_back(static_cast<std::uint8_t>(message.type));
  record.push_back(0);
  record.push_back(0);
  for (int shift = 24; shift >= 0; shift -= 8) record.push_back(static_cast<std::uint8_t>(message.id >> shift));
  record.push_back(static_cast<std::uint8_t>(message.kind.size()));
  record.insert(record.end(), message.kind.begin(), message.kind.end());
  record.insert(record.end(), message.body.begin(), message.body.end());
  return record;
}

ControlDecodeResult decodeControlMessage(std::string_view record) {
  ControlDecodeResult result;
  auto fail = [&](std::string why) {
    result.error = std::move(why);
    return result;
  };
  if (record.size() > kControlMaxMessage) return fail("too large");
  if (record.size() < kControlHeaderSize) return fail("too short");
  auto byte = [&](size_t i) { return static_cast<std::uint8_t>(record[i]); };
  result.id = (std::uint32_t{byte(4)} << 24) | (std::uint32_t{byte(5)} << 16) | (std::uint32_t{byte(6)} << 8) |
              std::uint32_t{byte(7)};
  if (byte(0) != kControlVersion) return fail("unsupported version");
  if (byte(1) < 1 || byte(1) > 3) return fail("unknown type");
  if (byte(2) != 0 || byte(3) != 0) return fail("reserved bits set");
  size_t kindLength = byte(8);
  if (kindLength == 0 || kindLength > kControlMaxKind) return fail("bad kind length");
  if (record.size() < kControlHeaderSize + kindLength) return fail("truncated kind");
  std::string_view kind = record.substr(kControlHeaderSize, kindLength);
  for (char c : kind) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') return fail("bad kind");
    if (static_cast<unsigned char>(c) >= 0x7F) return fail("bad kind");
  }
  std::string_view body = record.substr(kControlHeaderSize + kindLength);
  if (!isValidUTF8(body)) return fail("body is not UTF-8");
  ControlMessage message;
  message.type = static_cast<ControlMessageType>(byte(1));
  message.id = result.id;
  message.kind = std::string(kind);
  message.body = std::string(body);
  result.message = std::move(message);
  return result;
}

std::string normalizeControlKind(std::string_view kind) {
  if (!isValidUTF8(kind)) return {};
  return ascii::toLower(ascii::trim(kind));
}

constexpr std::array<std::string_view, 4> kTunnelStateNames{"connecting", "connected", "reasserting", "disconnected"};

std::string_view tunnelStateName(TunnelState state) { return nameAt(kTunnelStateNames, state); }

std::string stateEventBody(TunnelState state, std::optional<int> stopReason) {
  Json body = {{"state", tunnelStateName(state)}};
  if (state == TunnelState::disconnected) body["stopReason"] = stopReason.value_or(0);
  return writeJSON(body);
}

}  // namespace vindle::tunnel

namespace vindle::tunnel {
namespace {

std::string cutText(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string notificationEventBody(const NotificationEvent& event) {
  Json body = {{"script", cutText(event.script, 128)},
               {"title", cutText(event.title, 256)},
               {"subtitle", cutText(event.subtitle, 256)},
               {"body", cutText(event.body, 1024)}};
  return writeJSON(body);
}

std::optional<NotificationEvent> notificationFromEventBody(std::string_view body) {
  auto json = parseJSON(body);
  if (!json || !json->is_object()) return std::nullopt;
  auto text = [&](const char* key) {
    auto it = json->find(key);
    return it != json->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return NotificationEvent{text("script"), text("title"), text("subtitle"), text("body")};
}

}  // namespace vindle::tunnel
