#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdint>

#include "support/netlink_reader.h"

namespace {

// Walks attributes and what nests in them, two levels deep.
void walk(const vindle::netlink::Attributes& attributes, int depth) {
  for (const auto& attribute : attributes) {
    (void)attribute.u32();
    (void)attribute.text();
    if (depth > 0) walk(attribute.nested(), depth - 1);
  }
  (void)attributes.malformed();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  vindle::netlink::MessageReader reader(data, size);
  std::size_t seen = 0;
  while (auto message = reader.next()) {
    seen += message->bytes().size();
    if (seen > size) __builtin_trap();  // a message reached past the buffer
    (void)message->error();
    (void)message->familyHeader<rtmsg>();
    walk(message->attributes<rtmsg>(), 2);
    walk(message->attributes<ifinfomsg>(), 2);
    if (auto route = vindle::netlink::readRoute(*message)) {
      (void)vindle::netlink::addressText(route->header.rtm_family, route->destination);
      (void)vindle::netlink::addressText(AF_INET6, route->gateway);
    }
    if (auto address = vindle::netlink::readAddress(*message)) {
      (void)vindle::netlink::addressText(AF_INET, address->local);
    }
  }
  (void)vindle::netlink::readAnswers({data, size}, 0, [](const vindle::netlink::Message& m) {
    walk(m.attributes<ifaddrmsg>(), 1);
  });
  return 0;
}
