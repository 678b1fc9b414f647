#include "common/socks5_reply.h"

#include "common/target_codec.h"

namespace vc::socks5 {
namespace {

constexpr uint8_t kVersion = 5;

Reply need(size_t size) { return {ReplyStatus::kNeedMore, size, 0}; }

}  // namespace

Reply read_method_selection(const uint8_t* in, size_t length) {
  if (length < 2) return need(2);
  return {in[0] == kVersion ? ReplyStatus::kOk : ReplyStatus::kBadVersion, 2, in[1]};
}

Reply read_auth_status(const uint8_t* in, size_t length) {
  if (length < 2) return need(2);
  return {in[1] == 0 ? ReplyStatus::kOk : ReplyStatus::kRefused, 2, in[1]};
}

Reply read_reply(const uint8_t* in, size_t length) {
  constexpr size_t kFixed = 3;  // VER REP RSV before the address
  if (length >= 1 && in[0] != kVersion) return {ReplyStatus::kBadVersion, 0, 0};
  if (length >= 2 && in[1] != 0) return {ReplyStatus::kRefused, 0, in[1]};
  if (length < kFixed + 1) return need(kFixed + 1);
  ssize_t address = address_size(kSocksAddress, in + kFixed, length - kFixed);
  if (address < 0) return {ReplyStatus::kBadAddress, 0, 0};
  if (address == 0) return need(kFixed + 2);  // a name's length byte is next
  size_t whole = kFixed + static_cast<size_t>(address);
  if (length < whole) return need(whole);
  return {ReplyStatus::kOk, whole, 0};
}

}  // namespace vc::socks5
