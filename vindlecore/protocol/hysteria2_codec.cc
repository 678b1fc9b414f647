#include "protocol/hysteria2_codec.h"

#include <sys/random.h>

#include <cstring>

#include "common/random.h"
#include "common/text.h"

namespace vc::hy2 {

namespace {

constexpr uint64_t kTcpRequestId = 0x401;
constexpr size_t kMaxResponseText = 65536;

}  // namespace

size_t varint_size(uint64_t value) {
  if (value < 64) return 1;
  if (value < 16384) return 2;
  if (value < 1073741824) return 4;
  return 8;
}

void put_varint(std::vector<uint8_t>& out, uint64_t value) {
  size_t n = varint_size(value);
  uint8_t prefix = n == 1 ? 0x00 : n == 2 ? 0x40 : n == 4 ? 0x80 : 0xc0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
    out.push_back(i == 0 ? static_cast<uint8_t>(b | prefix) : b);
  }
}

size_t read_varint(const uint8_t* p, size_t n, uint64_t* value) {
  if (n == 0) return 0;
  size_t size = size_t{1} << (p[0] >> 6);
  if (n < size) return 0;
  uint64_t v = p[0] & 0x3f;
  for (size_t i = 1; i < size; ++i) v = v << 8 | p[i];
  *value = v;
  return size;
}

std::string address_text(const std::string& host, uint16_t port) { return authority(host, port); }

std::vector<uint8_t> tcp_request(const std::string& address, size_t padding) {
  std::vector<uint8_t> out;
  out.reserve(8 + address.size() + padding);
  put_varint(out, kTcpRequestId);
  put_varint(out, address.size());
  out.insert(out.end(), address.begin(), address.end());
  put_varint(out, padding);
  size_t at = out.size();
  out.resize(at + padding);
  for (size_t got = 0; got < padding;) {
    ssize_t n = ::getrandom(out.data() + at + got, padding - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  return out;
}

Parse parse_tcp_response(const uint8_t* p, size_t n, TcpResponse* out) {
  if (n < 1) return Parse::kIncomplete;
  size_t at = 1;
  uint64_t msg_len = 0, pad_len = 0;
  size_t k = read_varint(p + at, n - at, &msg_len);
  if (k == 0) return Parse::kIncomplete;
  if (msg_len > kMaxResponseText) return Parse::kBad;
  at += k;
  if (n - at < msg_len) return Parse::kIncomplete;
  size_t msg_at = at;
  at += static_cast<size_t>(msg_len);
  k = read_varint(p + at, n - at, &pad_len);
  if (k == 0) return Parse::kIncomplete;
  if (pad_len > kMaxResponseText) return Parse::kBad;
  at += k;
  if (n - at < pad_len) return Parse::kIncomplete;
  out->status = p[0];
  out->message.assign(reinterpret_cast<const char*>(p + msg_at), static_cast<size_t>(msg_len));
  out->length = at + static_cast<size_t>(pad_len);
  return Parse::kDone;
}

bool parse_udp_message(const uint8_t* p, size_t n, UdpMessage* out) {
  if (n < 9) return false;
  out->session_id = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                    static_cast<uint32_t>(p[2]) << 8 | p[3];
  out->packet_id = static_cast<uint16_t>(p[4] << 8 | p[5]);
  out->fragment_id = p[6];
  out->fragment_count = p[7];
  if (out->fragment_id >= out->fragment_count) return false;
  uint64_t addr_len = 0;
  size_t k = read_varint(p + 8, n - 8, &addr_len);
  if (k == 0 || addr_len == 0 || addr_len > n - 8 - k) return false;
  out->address.assign(reinterpret_cast<const char*>(p + 8 + k), static_cast<size_t>(addr_len));
  size_t at = 8 + k + static_cast<size_t>(addr_len);
  out->data = p + at;
  out->length = n - at;
  return true;
}

std::vector<uint8_t> udp_message(uint32_t session_id, uint16_t packet_id, uint8_t fragment_id, uint8_t fragment_count,
                                 const std::string& address, const uint8_t* data, size_t length) {
  std::vector<uint8_t> out;
  out.reserve(12 + address.size() + length);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(session_id >> shift));
  out.push_back(static_cast<uint8_t>(packet_id >> 8));
  out.push_back(static_cast<uint8_t>(packet_id));
  out.push_back(fragment_id);
  out.push_back(fragment_count);
  put_varint(out, address.size());
  out.insert(out.end(), address.begin(), address.end());
  if (length > 0) out.insert(out.end(), data, data + length);
  return out;
}

size_t udp_fragment_capacity(size_t address_length) {
  size_t head = address_length + varint_size(address_length);
  return head < 1152 ? 1152 - head : 0;
}

std::vector<std::vector<uint8_t>> udp_fragments(uint32_t session_id, uint16_t packet_id, const std::string& address,
                                                const uint8_t* data, size_t length) {
  std::vector<std::vector<uint8_t>> out;
  size_t cap = udp_fragment_capacity(address.size());
  if (cap == 0) return out;
  size_t count = length == 0 ? 1 : (length + cap - 1) / cap;
  if (count > 255) return out;
  for (size_t i = 0; i < count; ++i) {
    size_t at = i * cap;
    size_t n = length - at < cap ? length - at : cap;
    out.push_back(udp_message(session_id, packet_id, static_cast<uint8_t>(i), static_cast<uint8_t>(count), address,
                              data + at, n));
  }
  return out;
}

std::string auth_padding() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  size_t length = 256 + random_u32() % 1792;
  std::string out(length, 'a');
  for (char& c : out) c = kAlphabet[random_u32() % 62];
  return out;
}

}  // namespace vc::hy2
