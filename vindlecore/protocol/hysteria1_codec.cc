#include "protocol/hysteria1_codec.h"

namespace vc::hy1 {

namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

std::vector<uint8_t> client_hello(const std::string& auth) {
  std::vector<uint8_t> out = {kVersion};
  put64(out, kRate);
  put64(out, kRate);
  size_t n = auth.size() > 65535 ? 65535 : auth.size();
  put16(out, static_cast<uint16_t>(n));
  out.insert(out.end(), auth.begin(), auth.begin() + static_cast<long>(n));
  return out;
}

std::vector<uint8_t> request(bool udp, const std::string& host, uint16_t port) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(udp ? 1 : 0)};
  put16(out, static_cast<uint16_t>(host.size()));
  out.insert(out.end(), host.begin(), host.end());
  put16(out, port);
  return out;
}

Parse parse_server_hello(const uint8_t* p, size_t n, Answer* out) {
  if (n < 19) return Parse::kIncomplete;
  size_t len = get16(p + 17);
  if (n < 19 + len) return Parse::kIncomplete;
  out->ok = p[0] != 0;
  out->message.assign(reinterpret_cast<const char*>(p + 19), len);
  out->length = 19 + len;
  return Parse::kDone;
}

Parse parse_response(const uint8_t* p, size_t n, Answer* out) {
  if (n < 7) return Parse::kIncomplete;
  size_t len = get16(p + 5);
  if (n < 7 + len) return Parse::kIncomplete;
  out->ok = p[0] != 0;
  out->session_id = get32(p + 1);
  out->message.assign(reinterpret_cast<const char*>(p + 7), len);
  out->length = 7 + len;
  return Parse::kDone;
}

bool parse_udp_message(const uint8_t* p, size_t n, UdpMessage* out) {
  if (n < 14) return false;
  size_t h = get16(p + 4);
  if (n < 14 + h) return false;
  size_t at = 6 + h;
  size_t len = get16(p + at + 6);
  if (n != 14 + h + len) return false;
  out->session_id = get32(p);
  out->host.assign(reinterpret_cast<const char*>(p + 6), h);
  out->port = get16(p + at);
  out->message_id = get16(p + at + 2);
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
    put32(m, session_id);
    put16(m, static_cast<uint16_t>(host.size()));
    m.insert(m.end(), host.begin(), host.end());
    put16(m, port);
    put16(m, message_id);
    m.push_back(static_cast<uint8_t>(i));
    m.push_back(static_cast<uint8_t>(count));
    put16(m, static_cast<uint16_t>(n));
    m.insert(m.end(), data + at, data + at + n);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace vc::hy1
