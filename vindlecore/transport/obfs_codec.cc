#include "transport/obfs_codec.h"

#include <string.h>

#include <algorithm>

#include "common/byte_order.h"
#include "http1_codec/head.h"

namespace vc::obfs {
namespace {

constexpr uint8_t kCipherSuites[56] = {
    0xc0, 0x2c, 0xc0, 0x30, 0x00, 0x9f, 0xcc, 0xa9, 0xcc, 0xa8, 0xcc, 0xaa, 0xc0, 0x2b, 0xc0, 0x2f,
    0x00, 0x9e, 0xc0, 0x24, 0xc0, 0x28, 0x00, 0x6b, 0xc0, 0x23, 0xc0, 0x27, 0x00, 0x67, 0xc0, 0x0a,
    0xc0, 0x14, 0x00, 0x39, 0xc0, 0x09, 0xc0, 0x13, 0x00, 0x33, 0x00, 0x9d, 0x00, 0x9c, 0x00, 0x3d,
    0x00, 0x3c, 0x00, 0x35, 0x00, 0x2f, 0x00, 0xff};

// EC point formats, supported groups, signature algorithms, encrypt-then-MAC,
// extended master secret.
constexpr uint8_t kTrailingExtensions[] = {
    0x00, 0x0b, 0x00, 0x04, 0x03, 0x01, 0x00, 0x02,
    0x00, 0x0a, 0x00, 0x0a, 0x00, 0x08, 0x00, 0x1d, 0x00, 0x17, 0x00, 0x19, 0x00, 0x18,
    0x00, 0x0d, 0x00, 0x20, 0x00, 0x1e,
    0x06, 0x01, 0x06, 0x02, 0x06, 0x03, 0x05, 0x01, 0x05, 0x02, 0x05, 0x03, 0x04, 0x01, 0x04, 0x02,
    0x04, 0x03, 0x03, 0x01, 0x03, 0x02, 0x03, 0x03, 0x02, 0x01, 0x02, 0x02, 0x02, 0x03,
    0x00, 0x16, 0x00, 0x00,
    0x00, 0x17, 0x00, 0x00};

}  // namespace

bool append_client_hello(std::vector<uint8_t>& out, const char* host, const uint8_t random64[64],
                         const uint8_t* ticket, size_t ticket_len) {
  size_t host_len = host != nullptr ? strnlen(host, 256) : 0;
  if (host_len > 255) return false;
  // Fixed part after the record header: handshake header 4, version 2,
  // random 32, session id 1 + 32, suites 2 + 56, compression 2, extensions
  // length 2.
  size_t extensions = 4 + ticket_len + 9 + host_len + sizeof kTrailingExtensions;
  size_t body = 4 + 2 + 32 + 33 + 58 + 2 + 2 + extensions;
  if (body > 65535) return false;
  out.reserve(out.size() + 5 + body);
  out.insert(out.end(), {0x16, 0x03, 0x01});
  append_be16(out, body);
  out.push_back(0x01);
  out.push_back(0x00);
  append_be16(out, body - 4);
  out.insert(out.end(), {0x03, 0x03});
  out.insert(out.end(), random64, random64 + 32);
  out.push_back(32);
  out.insert(out.end(), random64 + 32, random64 + 64);
  append_be16(out, sizeof kCipherSuites);
  out.insert(out.end(), kCipherSuites, kCipherSuites + sizeof kCipherSuites);
  out.insert(out.end(), {0x01, 0x00});
  append_be16(out, extensions);
  out.insert(out.end(), {0x00, 0x23});
  append_be16(out, ticket_len);
  if (ticket_len > 0) out.insert(out.end(), ticket, ticket + ticket_len);
  out.insert(out.end(), {0x00, 0x00});
  append_be16(out, host_len + 5);
  append_be16(out, host_len + 3);
  out.push_back(0x00);
  append_be16(out, host_len);
  out.insert(out.end(), host, host + host_len);
  out.insert(out.end(), kTrailingExtensions, kTrailingExtensions + sizeof kTrailingExtensions);
  return true;
}

void append_record(std::vector<uint8_t>& out, const uint8_t* data, size_t len) {
  out.insert(out.end(), {0x17, 0x03, 0x03});
  append_be16(out, len);
  out.insert(out.end(), data, data + len);
}

Step TlsReader::feed(uint8_t* buf, size_t n, size_t* payload) {
  size_t in = 0, produced = 0;
  while (in < n) {
    if (head_fill_ < kServerHeadBytes) {
      if (head_fill_ == 0 && buf[in] != 0x16) {
        *payload = produced;
        return Step::bad;
      }
      size_t take = kServerHeadBytes - head_fill_;
      if (take > n - in) take = n - in;
      memcpy(head_ + head_fill_, buf + in, take);
      head_fill_ += take;
      in += take;
      // The last two bytes of the head are the length of the handshake
      // record that carries the server's first data.
      if (head_fill_ == kServerHeadBytes)
        record_left_ = (static_cast<uint64_t>(head_[kServerHeadBytes - 2]) << 8) | head_[kServerHeadBytes - 1];
      continue;
    }
    if (record_left_ > 0) {
      size_t take = n - in;
      if (take > record_left_) take = static_cast<size_t>(record_left_);
      memmove(buf + produced, buf + in, take);
      produced += take;
      in += take;
      record_left_ -= take;
      continue;
    }
    record_header_[record_header_fill_++] = buf[in++];
    if (record_header_fill_ == 5) {
      record_left_ = (static_cast<uint64_t>(record_header_[3]) << 8) | record_header_[4];
      record_header_fill_ = 0;
    }
  }
  *payload = produced;
  return Step::ok;
}

Step HttpHeadSkipper::feed(const uint8_t* buf, size_t n, size_t* used) {
  *used = 0;
  if (done_ || n == 0) return Step::ok;
  const size_t before = held_.size();
  const size_t take = std::min(n, kMaxHttpHeader - before);
  held_.append(reinterpret_cast<const char*>(buf), take);
  *used = take;
  // Not an HTTP answer from its first bytes on.
  const size_t prefix = std::min<size_t>(held_.size(), 4);
  if (held_.compare(0, prefix, "HTTP", prefix) != 0) return Step::bad;
  // The head can only end, or turn out over-long, on a line end or at the cap.
  const bool line_end = memchr(buf, '\n', take) != nullptr;
  if (!line_end && held_.size() < kMaxHttpHeader) return Step::ok;
  http1::Head head = http1::read_head(held_, kMaxHttpHeader);
  if (head.status == http1::HeadStatus::kIncomplete) return Step::ok;
  http1::StatusLine status;
  if (head.status == http1::HeadStatus::kRefused || !http1::parse_status_line(head.start_line, status))
    return Step::bad;
  *used = head.size - before;
  size_ = head.size;
  done_ = true;
  std::string().swap(held_);
  return Step::ok;
}

}  // namespace vc::obfs
