// Shadowsocks codecs on untrusted bytes: the stream decoder of every method and
// side fed in slices, the UDP packet opener, the address parser, and a
// seal-then-open round trip that must give the input back.
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/shadowsocks_cipher.h"

namespace {

using namespace vc::ss;

class FixedClock final : public vindle::Clock {
 public:
  WallTime now() const override { return WallTime(std::chrono::seconds(1700000000)); }
  MonoTime monotonic() const override { return MonoTime(); }
};

const char* const kMethods[] = {"aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305",
                                "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const FixedClock clock;
  const Method method = *findMethod(kMethods[data[0] % 6]);
  const Key key(std::vector<std::uint8_t>(method.key_size, 0x5A));
  const Side side = data[1] & 1 ? Side::server : Side::client;
  const size_t slice = 1 + (data[1] >> 1);
  std::span<const std::uint8_t> body(data + 2, size - 2);

  Address address;
  (void)decodeAddress(body, address);

  StreamDecoder decoder(method, key, side, clock);
  decoder.setRequestSalt(std::vector<std::uint8_t>(method.key_size, 0));
  std::vector<std::uint8_t> plain;
  Error first = Error::none;
  for (size_t pos = 0; pos < body.size(); pos += slice) {
    Error e = decoder.decode(body.subspan(pos, std::min(slice, body.size() - pos)), plain);
    if (e != Error::none) {
      if (first != Error::none && e != first) __builtin_trap();  // errors are final
      first = e;
    }
  }

  UdpCodec udp(method, key, side, clock);
  std::vector<std::uint8_t> payload;
  (void)udp.open(body, address, payload);

  // Round trip: the body as payload from a client to a server.
  StreamEncoder encoder(method, key, Side::client, clock);
  encoder.setTarget(Address::fromIPv4({192, 0, 2, 1}, 443));
  std::vector<std::uint8_t> wire, back;
  if (encoder.encode(body, wire) != Error::none) __builtin_trap();
  StreamDecoder server(method, key, Side::server, clock);
  for (size_t pos = 0; pos < wire.size(); pos += slice)
    if (server.decode(std::span(wire).subspan(pos, std::min(slice, wire.size() - pos)), back) != Error::none)
      __builtin_trap();
  if (back != std::vector<std::uint8_t>(body.begin(), body.end())) __builtin_trap();
  return 0;
}
