// Devices and their table against an in-test peer (a second engine
// instance) over a fake datagram link, on a fake clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>

#include <string>
#include <vector>

#include "chain/chain.h"
#include "testing/datagram_link.h"
#include "vindlecore/vindlecore.h"
#include "vpn/wg_device.h"
#include "vpn/wg_dns.h"
#include "vpn/vpn_services.h"
#include "vpn/vpn_tables.h"
#include "vpn/wg_outbound.h"
#include "vpn/wireguard/wg_crypto.h"
#include "vpn/wireguard/wg_keys.h"
#include "vpn/wireguard/wg_tunnel.h"

namespace vc::vpn {
namespace {

uint64_t g_now_ms = 1000;
uint64_t fake_now() { return g_now_ms; }

using vc::testing::DatagramLink;

struct Keys {
  uint8_t client[32], server[32], server_pub[32], client_pub[32];
  Keys() {
    wg::random_bytes(client, 32);
    wg::random_bytes(server, 32);
    wg::x25519_base(server_pub, server);
    wg::x25519_base(client_pub, client);
  }
};

vc_outbound_t outbound_for(const Keys& k) {
  vc_outbound_t o{};
  o.kind = VC_OUT_WIREGUARD;
  o.server = "10.99.0.1";
  o.port = 51820;
  o.uuid = wg::key_to_base64(k.client);
  o.password = wg::key_to_base64(k.server_pub);
  o.wg_address = "10.0.0.2/32";
  o.wg_dns = "10.0.0.1";
  return o;
}

vc_target_t ipv4_target(const char* ip, uint16_t port) {
  vc_target_t t{};
  t.addr_type = VC_ADDR_IPV4;
  inet_pton(AF_INET, ip, t.addr);
  t.port = port;
  return t;
}

struct Harness {
  Keys keys;
  vc_outbound_t outbound = outbound_for(keys);
  WgDeviceTable table{&fake_now};
  DatagramLink* link = nullptr;

  vc_stream_t* connect(const vc_outbound_t& o, const vc_target_t& t) {
    auto* l = new DatagramLink();
    link = l;
    return table.connect(StreamPtr(l->record()), o, t, nullptr);
  }
};

TEST(WgDeviceTable, IdentityDecidesSharing) {
  Harness h;
  vc_target_t t = ipv4_target("10.0.0.1", 80);
  vc_stream_t* a = h.connect(h.outbound, t);
  ASSERT_NE(a, nullptr);
  vc_stream_t* b = h.connect(h.outbound, t);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(h.table.size(), 1u);  // the second link was closed, the device shared
  struct Change {
    const char* name;
    void (*apply)(vc_outbound_t&);
  };
  const Change changes[] = {
      {"pre-shared key", [](vc_outbound_t& o) { o.wg_psk = "YNDo7tjkmKEtwTAhaSfRtVgCyGIoSzgTg6KJI/8VmkY="; }},
      {"MTU", [](vc_outbound_t& o) { o.wg_mtu = 1400; }},
      {"keepalive", [](vc_outbound_t& o) { o.wg_keepalive = 15; }},
      {"DNS", [](vc_outbound_t& o) { o.wg_dns = "10.0.0.53"; }},
      {"AmneziaWG",
       [](vc_outbound_t& o) {
         o.awg_enabled = 1;
         o.awg_jc = 3;
       }},
      {"peer key", [](vc_outbound_t& o) { o.password = "Bo5vSN7s8mE1d5qfjhIBHfBq0a4T6YEt/Ijkx3TT1C4="; }},
  };
  std::vector<vc_stream_t*> streams = {a, b};
  size_t expected = 1;
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    vc_outbound_t o = h.outbound;
    c.apply(o);
    vc_stream_t* s = h.connect(o, t);
    ASSERT_NE(s, nullptr);
    streams.push_back(s);
    EXPECT_EQ(h.table.size(), ++expected);
    EXPECT_EQ(h.table.find(o)->conns(), 1);
  }
  EXPECT_EQ(h.table.find(h.outbound)->conns(), 2);
  for (vc_stream_t* s : streams) s->close(s);
}

TEST(WgDeviceTable, NameCacheIsPerDeviceCaselessAndBounded) {
  Harness h;
  g_now_ms = 100000;
  vc_stream_t* s = h.connect(h.outbound, ipv4_target("10.0.0.1", 80));
  ASSERT_NE(s, nullptr);
  WgDns& dns = h.table.find(h.outbound)->dns();
  InnerAddr a;
  a.bytes[0] = 10;
  dns.store("Svc.Test.", a, 0);       // TTL 0 still serves the next query
  dns.store("long.test", a, 86400);  // capped
  InnerAddr out;
  EXPECT_TRUE(dns.cached("svc.test", &out));
  EXPECT_EQ(out.bytes[0], 10);
  g_now_ms += 29999;
  EXPECT_TRUE(dns.cached("SVC.TEST", &out));
  g_now_ms += 1;
  EXPECT_FALSE(dns.cached("svc.test", &out));
  EXPECT_TRUE(dns.cached("long.test", &out));
  g_now_ms += 270000;
  EXPECT_FALSE(dns.cached("long.test", &out));
  // Another outbound's device has a cache of its own; a network change empties them.
  dns.store("svc.test", a, 60);
  vc_outbound_t other = h.outbound;
  other.wg_dns = "10.0.0.53";
  vc_stream_t* s2 = h.connect(other, ipv4_target("10.0.0.1", 80));
  EXPECT_FALSE(h.table.find(other)->dns().cached("svc.test", &out));
  EXPECT_EQ(h.table.flush_names(), 1u);
  EXPECT_FALSE(dns.cached("svc.test", &out));
  s->close(s);
  s2->close(s2);
}

TEST(WgDeviceTable, BadKeyTextGivesNoDevice) {
  Harness h;
  vc_outbound_t o = h.outbound;
  o.uuid = "not-a-key";
  EXPECT_EQ(h.connect(o, ipv4_target("10.0.0.1", 80)), nullptr);
  EXPECT_EQ(h.table.size(), 0u);
}

TEST(WgDeviceTable, IdleTeardownAfterThirtySeconds) {
  Harness h;
  g_now_ms = 5000;
  vc_stream_t* s = h.connect(h.outbound, ipv4_target("10.0.0.1", 80));
  ASSERT_NE(s, nullptr);
  h.table.tick();
  EXPECT_EQ(h.table.size(), 1u);
  s->close(s);
  h.table.tick();  // idle from now
  g_now_ms += 29999;
  h.table.tick();
  EXPECT_EQ(h.table.size(), 1u);
  // A new flow in between clears the idle stamp.
  vc_stream_t* s2 = h.connect(h.outbound, ipv4_target("10.0.0.1", 80));
  h.table.tick();
  s2->close(s2);
  h.table.tick();
  g_now_ms += 29999;
  h.table.tick();
  EXPECT_EQ(h.table.size(), 1u);
  g_now_ms += 1;
  h.table.tick();
  EXPECT_EQ(h.table.size(), 0u);
}

TEST(WgDeviceTable, DestroyedDeviceLeavesConnectionsFailed) {
  Harness h;
  vc_stream_t* s = h.connect(h.outbound, ipv4_target("10.0.0.1", 80));
  ASSERT_NE(s, nullptr);
  h.table.clear();
  uint8_t buf[16];
  EXPECT_EQ(s->read(s, buf, sizeof buf), -1);
  EXPECT_EQ(s->write(s, buf, sizeof buf), -1);
  s->close(s);  // touches no freed device (checked by the sanitizer)
}

// Two engines in one process, each with its own WireGuard configuration:
// each keeps devices of its own (even for a configuration both use), the
// end of one engine's run tears down only its devices, and the other's
// tunnel still takes a connection through to its peer.
TEST(WgDeviceTable, EachEngineKeepsItsOwnDevices) {
  struct Side {
    Keys keys;
    vc_outbound_t outbound = outbound_for(keys);
    vc_engine_t* engine = vc_engine_new();
    DatagramLink* link = nullptr;
    vc_stream_t* conn = nullptr;
    WgDeviceTable& table() { return vc::vpn_tables_of(engine)->wg; }
  };
  Side a, b;
  ASSERT_NE(a.engine, nullptr);
  ASSERT_NE(b.engine, nullptr);
  vc_target_t target = ipv4_target("10.0.0.1", 8080);
  for (Side* s : {&a, &b}) {
    s->link = new DatagramLink();
    s->conn = vc_wg_connect(s->engine, s->link->record(), &s->outbound, &target);
    ASSERT_NE(s->conn, nullptr);
  }
  // B also dials A's configuration: a device of B's own.
  vc_stream_t* b_to_a = vc_wg_connect(b.engine, (new DatagramLink())->record(), &a.outbound, &target);
  ASSERT_NE(b_to_a, nullptr);
  EXPECT_EQ(a.table().size(), 1u);
  EXPECT_EQ(b.table().size(), 2u);
  EXPECT_NE(a.table().find(a.outbound), b.table().find(a.outbound));
  EXPECT_EQ(vc_wg_connect(nullptr, (new DatagramLink())->record(), &a.outbound, &target), nullptr)
      << "no engine, no table";

  vc_vpn_shutdown(a.engine);  // A's loop ended
  EXPECT_EQ(a.table().size(), 0u);
  uint8_t buf[8];
  EXPECT_EQ(a.conn->read(a.conn, buf, sizeof buf), -1) << "A's connection went with its device";
  ASSERT_EQ(b.table().size(), 2u);

  // B's tunnel: the handshake its SYN started, answered by B's peer, then
  // the SYN itself reaches the peer.
  WgDevice* dev = b.table().find(b.outbound);
  ASSERT_NE(dev, nullptr);
  ASSERT_FALSE(b.link->sent.empty());
  std::string init = b.link->sent.back();
  wg::Tunnel peer(b.keys.server, b.keys.client_pub, nullptr, 0, 0);
  std::vector<uint8_t> out(65600);
  wg::Result resp =
      peer.decapsulate(nullptr, reinterpret_cast<const uint8_t*>(init.data()), init.size(), out.data(), out.size());
  ASSERT_EQ(resp.op, wg::kOpSend);
  b.link->incoming.emplace_back(reinterpret_cast<const char*>(out.data()), resp.size);
  b.link->sent.clear();
  vc_vpn_tick(b.engine);
  EXPECT_TRUE(dev->established());
  bool syn_seen = false;
  for (const std::string& d : b.link->sent) {
    wg::Result r =
        peer.decapsulate(nullptr, reinterpret_cast<const uint8_t*>(d.data()), d.size(), out.data(), out.size());
    if (r.op != wg::kOpInnerV4) continue;
    const uint8_t* tcp = out.data() + (out[0] & 15) * 4;
    syn_seen = syn_seen || ((tcp[2] << 8 | tcp[3]) == 8080 && (tcp[13] & 0x02) != 0);
  }
  EXPECT_TRUE(syn_seen);
  EXPECT_EQ(b.conn->write(b.conn, buf, sizeof buf), 0) << "still connecting, not failed";

  for (vc_stream_t* s : {a.conn, b.conn, b_to_a}) s->close(s);
  vc_engine_free(a.engine);
  vc_engine_free(b.engine);
}

TEST(WgDevice, HandshakeWithPeerThenSynWithClampedMss) {
  Harness h;
  vc_outbound_t o = h.outbound;
  o.wg_mtu = 1400;
  vc_stream_t* s = h.connect(o, ipv4_target("10.0.0.1", 8080));
  ASSERT_NE(s, nullptr);
  DatagramLink* link = h.link;
  WgDevice* dev = h.table.find(o);
  ASSERT_NE(dev, nullptr);
  // The SYN queued in the engine and made an initiation.
  ASSERT_FALSE(link->sent.empty());
  std::string init = link->sent.back();
  ASSERT_EQ(init.size(), 148u);
  wg::Tunnel peer(h.keys.server, h.keys.client_pub, nullptr, 0, 0);
  std::vector<uint8_t> out(65600);
  wg::Result resp =
      peer.decapsulate(nullptr, reinterpret_cast<const uint8_t*>(init.data()), init.size(), out.data(), out.size());
  ASSERT_EQ(resp.op, wg::kOpSend);
  link->incoming.emplace_back(reinterpret_cast<const char*>(out.data()), resp.size);
  link->sent.clear();
  dev->pump();
  EXPECT_TRUE(dev->established());
  // The keepalive, then the SYN from the queue, both to the peer.
  bool syn_seen = false;
  for (const std::string& d : link->sent) {
    wg::Result r =
        peer.decapsulate(nullptr, reinterpret_cast<const uint8_t*>(d.data()), d.size(), out.data(), out.size());
    if (r.op != wg::kOpInnerV4) continue;
    const uint8_t* ip = out.data();
    EXPECT_EQ(memcmp(ip + 12, "\x0a\x00\x00\x02", 4), 0);
    EXPECT_EQ(ip[9], 6);
    const uint8_t* tcp = ip + (ip[0] & 15) * 4;
    EXPECT_EQ(tcp[2] << 8 | tcp[3], 8080);
    ASSERT_EQ(tcp[13] & 0x02, 0x02);
    // The MSS option says MTU - 40.
    size_t hl = static_cast<size_t>(tcp[12] >> 4) * 4;
    for (size_t i = 20; i + 4 <= hl;) {
      if (tcp[i] == 0) break;
      if (tcp[i] == 1) {
        ++i;
        continue;
      }
      if (tcp[i] == 2) {
        EXPECT_EQ(tcp[i + 2] << 8 | tcp[i + 3], 1360);
      }
      i += tcp[i + 1] > 1 ? tcp[i + 1] : 1;
    }
    syn_seen = true;
  }
  EXPECT_TRUE(syn_seen);
  uint8_t buf[8];
  EXPECT_EQ(s->read(s, buf, sizeof buf), 0);  // still connecting
  EXPECT_EQ(s->write(s, buf, sizeof buf), 0);
  s->close(s);
}

TEST(WgDevice, DatagramTargetsTravelAsUdp) {
  Harness h;
  vc_target_t t = ipv4_target("10.0.0.1", 53);
  t.datagram = 1;
  vc_stream_t* s = h.connect(h.outbound, t);
  ASSERT_NE(s, nullptr);
  WgDevice* dev = h.table.find(h.outbound);
  const uint8_t query[] = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(s->write(s, query, sizeof query), static_cast<ssize_t>(sizeof query));
  // The handshake the datagram started, answered by the in-test peer.
  std::string init;
  for (const std::string& d : h.link->sent) {
    if (d.size() == 148) init = d;
  }
  ASSERT_EQ(init.size(), 148u);
  wg::Tunnel peer(h.keys.server, h.keys.client_pub, nullptr, 0, 0);
  std::vector<uint8_t> out(65600);
  wg::Result resp =
      peer.decapsulate(nullptr, reinterpret_cast<const uint8_t*>(init.data()), init.size(), out.data(), out.size());
  h.link->incoming.emplace_back(reinterpret_cast<const char*>(out.data()), resp.size);
  h.link->sent.clear();
  dev->pump();
  bool seen = false;
  for (const std::string& d : h.link->sent) {
    wg::Result r =
        peer.decapsulate(nullptr, reinterpret_cast<const uint8_t*>(d.data()), d.size(), out.data(), out.size());
    if (r.op != wg::kOpInnerV4 || out[9] != 17) continue;
    EXPECT_EQ(out[22] << 8 | out[23], 53);
    EXPECT_EQ(r.size, 20u + 8u + sizeof query);
    EXPECT_EQ(memcmp(out.data() + 28, query, sizeof query), 0);
    seen = true;
  }
  EXPECT_TRUE(seen);
  s->close(s);
}

// A datagram socket whose buffer is full while refuse is set.
class RefusingLink final : public LayerBase<RefusingLink> {
 public:
  RefusingLink() { bind_optional(); }
  ssize_t read(uint8_t*, size_t) { return 0; }
  ssize_t write(const uint8_t* b, size_t n) {
    if (*refuse) return 0;
    sent->emplace_back(reinterpret_cast<const char*>(b), n);
    return static_cast<ssize_t>(n);
  }
  bool* refuse = nullptr;
  std::vector<std::string>* sent = nullptr;
};

TEST(WgDevice, SendQueueKeepsTheNewest512) {
  Keys k;
  vc_outbound_t o = outbound_for(k);
  bool refuse = true;
  std::vector<std::string> sent;
  auto* link = new RefusingLink();
  link->refuse = &refuse;
  link->sent = &sent;
  std::unique_ptr<WgDevice> d = WgDevice::create(StreamPtr(link->record()), o, &fake_now);
  ASSERT_TRUE(d);
  for (int i = 0; i < 600; ++i) {
    std::string dgram(100, static_cast<char>(i & 0xff));
    dgram[0] = static_cast<char>(i >> 8);
    d->send_datagram(reinterpret_cast<const uint8_t*>(dgram.data()), dgram.size());
  }
  std::string big(2049, 'x');
  d->send_datagram(reinterpret_cast<const uint8_t*>(big.data()), big.size());  // never queued
  EXPECT_EQ(d->queued_datagrams(), 512u);
  EXPECT_EQ(d->sq_drop(), 600u - 512u);
  refuse = false;
  d->pump();
  // The handshake kick's initiation joins behind the queue once it drains.
  ASSERT_GE(sent.size(), 512u);
  EXPECT_EQ(sent[0][0], static_cast<char>(88 >> 8));
  EXPECT_EQ(sent[0][1], static_cast<char>(88 & 0xff));
  EXPECT_EQ(sent[511][1], static_cast<char>(599 & 0xff));
  EXPECT_EQ(d->queued_datagrams(), 0u);
}

}  // namespace
}  // namespace vc::vpn
