#include "protocol/hysteria1_codec.h"

#include "common/byte_order.h"

namespace vc::hy1 {

std::vector<uint8_t> client_hello(const std::string& auth) {
  std::vector<uint8_t> out = {kVersion};
  append_be64(out, kRate);
  append_be64(out, kRate);
  size_t n = auth.size() > 65535 ? 65535 : auth.size();
  append_be16(out, static_cast<uint16_t>(n));
  out.insert(out.end(), auth.begin(), auth.begin() + static_cast<long>(n));
  return out;
}

std::vector<uint8_t> request(bool udp, const std::string& host, uint16_t port) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(udp ? 1 : 0)};
  append_be16(out, static_cast<uint16_t>(host.size()));
  out.insert(out.end(), host.begin(), host.end());
  append_be16(out, port);
  return out;
}

Parse parse_server_hello(const uint8_t* p, size_t n, Answer* out) {
  if (n < 19) return Parse::kIncomplete;
  size_t len = load_be16(p + 17);
  if (n < 19 + len) return Parse::kIncomplete;
  out->ok = p[0] != 0;
  out->message.assign(reinterpret_cast<const char*>(p + 19), len);
  out->length = 19 + len;
  return Parse::kDone;
}

Parse parse_response(const uint8_t* p, size_t n, Answer* out) {
  if (n < 7) return Parse::kIncomplete;
  size_t len = load_be16(p + 5);
  if (n < 7 + len) return Parse::kIncomplete;
  out->ok = p[0] != 0;
  out->session_id = load_be32(p + 1);
  out->message.assign(reinterpret_cast<const char*>(p + 7), len);
  out->length = 7 + len;
  return Parse::kDone;
}

bool parse_udp_message(const uint8_t* p, size_t n, UdpMessage* out) {
  if (n < 14) return false;
  size_t h = load_be16(p + 4);
  if (n < 14 + h) return false;
  size_t at = 6 + h;
  size_t len = load_be16(p + at + 6);
  if (n != 14 + h + len) return false;
  out->session_id = load_be32(p);
  out->host.assign(reinterpret_cast<const char*>(p + 6), h);
  out->port = load_be16(p + at);
  out->message_id = load_be16(p + at + 2);
  out->fragment_id = p[at + 4];
  out->fragment_count = p[at + 5];
  if (out->fragment_id >= out->fragment_count) return false;
  out->data = p + at + 8;
  out->length = len;
  return true;
}

std::vector<std::vector<uint8_t>> udp_fragments(uint32_t session_id, const std::string& host, uint16_t port,
                                                uint16_t message_id, const uint8_t* data, size_t length) {
  std::vector<std::vector<uint8_t>> out;
  if (host.size() > 1145 || length == 0) return out;
  size_t cap = 1146 - host.size();
  size_t count = (length + cap - 1) / cap;
  if (count > 255) return out;
  for (size_t i = 0; i < count; ++i) {
    size_t at = i * cap;
    size_t n = length - at < cap ? length - at : cap;
    std::vector<uint8_t> m;
    append_be32(m, session_id);
    append_be16(m, static_cast<uint16_t>(host.size()));
    m.insert(m.end(), host.begin(), host.end());
    append_be16(m, port);
    append_be16(m, message_id);
    m.push_back(static_cast<uint8_t>(i));
    m.push_back(static_cast<uint8_t>(count));
    append_be16(m, static_cast<uint16_t>(n));
    m.insert(m.end(), data + at, data + at + n);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace vc::hy1
