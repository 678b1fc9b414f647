// The nearby transfer's reader: frames in pieces, then the two messages and
// the pairing text.
#include <cstdint>
#include <string_view>

#include "nearby/nearby_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace vindle::nearby;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks the piece size, so frames arrive split anywhere.
  std::size_t piece = size > 0 ? (data[0] % 16) + 1 : 1;
  if (!input.empty()) input.remove_prefix(1);

  FrameReader reader;
  std::string_view rest = input;
  while (!rest.empty() && (reader.state() == FrameReader::State::header || reader.state() == FrameReader::State::body)) {
    std::size_t used = reader.feed(rest.substr(0, piece));
    if (used > piece || used > rest.size()) __builtin_trap();
    rest.remove_prefix(used);
    if (used == 0) break;
  }
  if (reader.state() == FrameReader::State::done && reader.body().empty()) __builtin_trap();
  if (reader.body().size() > kMaxBodyLength) __builtin_trap();

  std::string_view body = reader.state() == FrameReader::State::done ? std::string_view(reader.body()) : input;
  if (auto ack = decodeAck(body)) {
    if (decodeAck(encodeAck(*ack)) != ack) __builtin_trap();
  }
  if (auto payload = decodePayload(body)) {
    if (!decodePayload(encodePayload(*payload))) __builtin_trap();
  }
  if (auto pair = parsePairingURL(body)) {
    if (parsePairingURL(pairingURL(pair->first, pair->second)) != pair) __builtin_trap();
  }
  return 0;
}
