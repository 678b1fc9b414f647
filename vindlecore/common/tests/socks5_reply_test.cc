// The SOCKS5 server answers every client layer reads, whole and byte by byte.
#include "common/socks5_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vc::socks5::Reply;
using vc::socks5::ReplyStatus;

using Reader = Reply (*)(const uint8_t*, size_t);

struct ReplyRow {
  const char* name;
  Reader read;
  std::string bytes;  // the whole answer, then what follows it
  ReplyStatus status;
  size_t size;  // kOk: the answer's bytes
  uint8_t code;
};

const ReplyRow kReplyRows[] = {
    {"method no auth", vc::socks5::read_method_selection, std::string("\x05\x00", 2), ReplyStatus::kOk, 2, 0},
    {"method user/pass", vc::socks5::read_method_selection, std::string("\x05\x02rest", 6), ReplyStatus::kOk, 2, 2},
    {"method none acceptable", vc::socks5::read_method_selection, std::string("\x05\xff", 2), ReplyStatus::kOk, 2,
     0xff},
    {"method wrong version", vc::socks5::read_method_selection, std::string("\x04\x00", 2), ReplyStatus::kBadVersion,
     2, 0},
    {"auth accepted", vc::socks5::read_auth_status, std::string("\x01\x00", 2), ReplyStatus::kOk, 2, 0},
    {"auth accepted with version 5", vc::socks5::read_auth_status, std::string("\x05\x00", 2), ReplyStatus::kOk, 2, 0},
    {"auth rejected", vc::socks5::read_auth_status, std::string("\x01\x01", 2), ReplyStatus::kRefused, 2, 1},
    {"reply IPv4", vc::socks5::read_reply, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38" "data", 14),
     ReplyStatus::kOk, 10, 0},
    {"reply IPv6", vc::socks5::read_reply, std::string("\x05\x00\x00\x04", 4) + std::string(16, '\0') + std::string("\x00\x50", 2),
     ReplyStatus::kOk, 22, 0},
    {"reply name", vc::socks5::read_reply, std::string("\x05\x00\x00\x03\x04host\x00\x50", 11), ReplyStatus::kOk, 11,
     0},
    {"reply refused", vc::socks5::read_reply, std::string("\x05\x05\x00\x01", 4), ReplyStatus::kRefused, 0, 5},
    {"reply wrong version", vc::socks5::read_reply, std::string("\x04\x00\x00\x01", 4), ReplyStatus::kBadVersion, 0,
     0},
    {"reply unknown address type", vc::socks5::read_reply, std::string("\x05\x00\x00\x07", 4),
     ReplyStatus::kBadAddress, 0, 0},
    {"reply address type 2", vc::socks5::read_reply, std::string("\x05\x00\x00\x02", 4), ReplyStatus::kBadAddress, 0,
     0},
};

// Every prefix of an answer either needs more (and says it needs more than
// it has) or already shows the same fault; the whole gives the row.
TEST(Socks5Reply, WholeAndEveryPrefix) {
  for (const ReplyRow& r : kReplyRows) {
    SCOPED_TRACE(r.name);
    const auto* bytes = reinterpret_cast<const uint8_t*>(r.bytes.data());
    Reply whole = r.read(bytes, r.bytes.size());
    EXPECT_EQ(whole.status, r.status);
    EXPECT_EQ(whole.code, r.code);
    if (r.status == ReplyStatus::kOk) EXPECT_EQ(whole.size, r.size);
    for (size_t n = 0; n < r.bytes.size(); ++n) {
      Reply part = r.read(bytes, n);
      if (part.status == ReplyStatus::kNeedMore) {
        EXPECT_GT(part.size, n) << n;
        EXPECT_LE(part.size, r.status == ReplyStatus::kOk ? r.size : r.bytes.size()) << n;
      } else {
        EXPECT_EQ(part.status, r.status) << n;
        if (r.status == ReplyStatus::kOk) EXPECT_GE(n, r.size) << n;
      }
    }
  }
}

}  // namespace
