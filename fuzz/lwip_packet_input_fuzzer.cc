// The lwIP binding's packet input on arbitrary packets: an interface with a
// catch-all TCP listener and a catch-all UDP endpoint takes a sequence of
// packets, each preceded by its length (two bytes, big-endian). IPv4 header
// checksums are made right so inputs get past the first check; whatever the
// stack answers or accepts is run and closed.
#include <stddef.h>
#include <stdint.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <vector>

#include "LwIP/netif.h"
#include "LwIP/tcp.h"
#include "LwIP/udp.h"

namespace {

struct Rig {
  boost::asio::io_context io;
  std::shared_ptr<vc::lwip::NetworkInterface> interface;
  std::shared_ptr<vc::lwip::TCPListener> listener;
  std::shared_ptr<vc::lwip::UDP> udp;

  Rig() {
    using vc::lwip::IP4Address;
    interface = vc::lwip::NetworkInterface::create(IP4Address::fromOctets(10, 7, 0, 1),
                                                   IP4Address::fromOctets(255, 255, 255, 0), IP4Address(), 1500,
                                                   [](vc::lwip::Bytes) {});
    interface->setQueue(io.get_executor());
    listener = vc::lwip::TCPListener::create(IP4Address(), 1080, true);
    listener->bindInterface(*interface);
    listener->setAcceptHandler([this](std::shared_ptr<vc::lwip::TCPConnection> c) {
      c->setRecvHandler([](vc::lwip::Bytes, std::function<void()> done) { done(); });
      c->setQueue(io.get_executor());
      c->requestCancel();
    });
    listener->listen(32);
    listener->setQueue(io.get_executor());
    udp = vc::lwip::UDP::create({}, true);
    udp->bindAddress(IP4Address(), 53);
    udp->bindInterface(*interface);
    udp->setQueue(io.get_executor());
  }
};

void fix_ipv4_checksum(std::vector<uint8_t>& p) {
  if (p.size() < 20 || (p[0] >> 4) != 4) return;
  size_t header = static_cast<size_t>(p[0] & 0x0f) * 4;
  if (header < 20 || header > p.size()) return;
  p[10] = p[11] = 0;
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < header; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  p[10] = static_cast<uint8_t>(~sum >> 8);
  p[11] = static_cast<uint8_t>(~sum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig* rig = new Rig();
  size_t at = 0;
  while (at + 2 <= size) {
    size_t n = static_cast<size_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> packet(data + at, data + at + n);
    at += n;
    fix_ipv4_checksum(packet);
    try {
      rig->interface->input(packet);
    } catch (const vc::lwip::LwIPException&) {
    }
  }
  rig->io.restart();
  rig->io.poll();
  return 0;
}
