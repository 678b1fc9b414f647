// The stack as the TUN layer drives it (stack_glue.cc over the engine's lwIP
// build), with the flow side and the clock faked: a scripted client sends
// segments by hand and reads what the stack sends back. Every segment must
// reach the connection of its own addresses and ports, among thousands that
// share all but one of them, and a connection that ends (aborted, reset,
// never completed, out of TIME_WAIT) must leave its addresses and ports free
// for the next one: the stack finds connections by a hash of the four, so a
// wrong key or a stale entry shows here as data in the wrong flow, a reset
// where an answer was due, or a freed connection touched again.
#include <arpa/inet.h>
#include <string.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/byte_order.h"
#include "tun/stack.h"
#include "tun/stack_copies.h"

namespace {

using vc::load_be16;
using vc::load_be32;
using vc::store_be16;
using vc::store_be32;

constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;

struct Endpoint {
  int family = 4;  // 4 or 6
  uint8_t addr[16] = {};
  uint16_t port = 0;
  bool operator==(const Endpoint& o) const {
    return family == o.family && port == o.port && memcmp(addr, o.addr, family == 4 ? 4 : 16) == 0;
  }
};

Endpoint endpoint(int family, const char* text, uint16_t port) {
  Endpoint e;
  e.family = family;
  EXPECT_EQ(inet_pton(family == 4 ? AF_INET : AF_INET6, text, e.addr), 1) << text;
  e.port = port;
  return e;
}
Endpoint v4(const char* text, uint16_t port) { return endpoint(4, text, port); }
Endpoint v6(const char* text, uint16_t port) { return endpoint(6, text, port); }
std::string text_of(const Endpoint& e) {
  char a[INET6_ADDRSTRLEN] = "";
  inet_ntop(e.family == 4 ? AF_INET : AF_INET6, e.addr, a, sizeof a);
  return std::string(a) + ":" + std::to_string(e.port);
}
Endpoint from_stack(const vc_ip_endpoint_t& s) {
  Endpoint e;
  e.family = s.family;
  memcpy(e.addr, s.addr, 16);
  e.port = s.port;
  return e;
}

struct Segment {
  Endpoint src, dst;
  uint32_t seq = 0, ack = 0;
  uint8_t flags = 0;
  std::string payload;
  uint16_t mss = 0;  // the MSS option's value, 0 without one
};

// Header fields in network byte order.

// An IP packet around a TCP header without options. Checksums stay zero: the
// stack does not verify what comes from the TUN device.
std::vector<uint8_t> packet_of(const Segment& s) {
  size_t ip = s.src.family == 4 ? 20 : 40;
  std::vector<uint8_t> p(ip + 20 + s.payload.size(), 0);
  if (s.src.family == 4) {
    p[0] = 0x45;
    store_be16(&p[2], static_cast<uint16_t>(p.size()));
    p[8] = 64;
    p[9] = 6;
    memcpy(&p[12], s.src.addr, 4);
    memcpy(&p[16], s.dst.addr, 4);
  } else {
    p[0] = 0x60;
    store_be16(&p[4], static_cast<uint16_t>(20 + s.payload.size()));
    p[6] = 6;
    p[7] = 64;
    memcpy(&p[8], s.src.addr, 16);
    memcpy(&p[24], s.dst.addr, 16);
  }
  uint8_t* t = &p[ip];
  store_be16(t, s.src.port);
  store_be16(t + 2, s.dst.port);
  store_be32(t + 4, s.seq);
  store_be32(t + 8, s.ack);
  t[12] = 5 << 4;
  t[13] = s.flags;
  store_be16(t + 14, 65535);
  memcpy(t + 20, s.payload.data(), s.payload.size());
  return p;
}

std::optional<Segment> segment_of(const std::vector<uint8_t>& p) {
  Segment s;
  size_t ip = 0;
  if (p.size() >= 20 && p[0] >> 4 == 4 && p[9] == 6) {
    ip = static_cast<size_t>(p[0] & 0x0f) * 4;
    s.src.family = s.dst.family = 4;
    memcpy(s.src.addr, &p[12], 4);
    memcpy(s.dst.addr, &p[16], 4);
  } else if (p.size() >= 40 && p[0] >> 4 == 6 && p[6] == 6) {
    ip = 40;
    s.src.family = s.dst.family = 6;
    memcpy(s.src.addr, &p[8], 16);
    memcpy(s.dst.addr, &p[24], 16);
  } else {
    return std::nullopt;
  }
  if (p.size() < ip + 20) return std::nullopt;
  const uint8_t* t = &p[ip];
  size_t header = static_cast<size_t>(t[12] >> 4) * 4;
  if (header < 20 || p.size() < ip + header) return std::nullopt;
  s.src.port = load_be16(t);
  s.dst.port = load_be16(t + 2);
  s.seq = load_be32(t + 4);
  s.ack = load_be32(t + 8);
  s.flags = t[13];
  for (size_t o = 20; o + 1 < header;) {
    if (t[o] == 0) break;
    if (t[o] == 1) {
      ++o;
      continue;
    }
    if (t[o] == 2 && t[o + 1] == 4 && o + 4 <= header) s.mss = load_be16(t + o + 2);
    if (t[o + 1] < 2) break;
    o += t[o + 1];
  }
  s.payload.assign(reinterpret_cast<const char*>(t + header), p.size() - ip - header);
  return s;
}

// The flow side: what each accepted connection received.
struct Flow {
  vc_tcp_conn_t* conn = nullptr;  // null once the stack freed or the test closed it
  void* accept_arg = nullptr;     // what the stack that accepted it handed over
  Endpoint local, remote;
  std::string data;
  bool fin = false;
};

vc_stack_t* g_stack = nullptr;  // the stack the segments go into
std::vector<std::unique_ptr<Flow>> g_flows;
std::vector<std::vector<uint8_t>> g_sent;  // packets the stack sent
std::vector<std::string> g_asserts;
uint32_t g_now_ms = 1000;

// Feeds one segment and returns the TCP segments the stack sent back.
std::vector<Segment> feed(const Segment& s) {
  g_sent.clear();
  std::vector<uint8_t> p = packet_of(s);
  vc_stack_input(g_stack, p.data(), p.size());
  std::vector<Segment> out;
  for (const auto& q : g_sent)
    if (auto seg = segment_of(q)) out.push_back(*seg);
  return out;
}

// Moves the clock on in the stack's timer steps.
void advance(uint32_t ms) {
  for (uint32_t t = 0; t < ms; t += 50) {
    g_now_ms += 50;
    vc_stack_check_timeouts(g_stack);
  }
}

// One client connection, driven by hand.
struct Client {
  Endpoint client, server;
  uint32_t snd = 0, rcv = 0;
  Flow* flow = nullptr;

  std::string name() const { return text_of(client) + " > " + text_of(server); }
  Segment seg(uint8_t flags, std::string payload = "") const { return {client, server, snd, rcv, flags, payload}; }

  uint16_t mss = 0;  // what the stack's SYN-ACK offered

  // The SYN; true when the stack answered with its SYN-ACK.
  bool syn(uint32_t isn) {
    snd = isn;
    for (const Segment& r : feed(seg(kSyn)))
      if (r.src == server && r.dst == client && r.flags == (kSyn | kAck) && r.ack == isn + 1) {
        rcv = r.seq + 1;
        snd = isn + 1;
        mss = r.mss;
        return true;
      }
    return false;
  }
  // The handshake; true when it ends in a new flow for exactly this client.
  bool open(uint32_t isn) {
    if (!syn(isn)) return false;
    size_t before = g_flows.size();
    feed(seg(kAck));
    if (g_flows.size() != before + 1) return false;
    flow = g_flows.back().get();
    return flow->local == server && flow->remote == client;
  }
  // Data; the stack's replies.
  std::vector<Segment> send(const std::string& data) {
    std::vector<Segment> r = feed(seg(kAck | kPsh, data));
    snd += static_cast<uint32_t>(data.size());
    return r;
  }
};

bool any_reset(const std::vector<Segment>& segments) {
  for (const Segment& s : segments)
    if (s.flags & kRst) return true;
  return false;
}

void abort_all() {
  for (auto& f : g_flows)
    if (f->conn != nullptr) vc_tcp_conn_abort(f->conn);
  g_flows.clear();
}

class TunStackDemux : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_stack = vc_stack_new(1500, 1, nullptr, nullptr);
    ASSERT_NE(g_stack, nullptr);
  }
  static void TearDownTestSuite() {
    vc_stack_free(g_stack);
    g_stack = nullptr;
  }
  void TearDown() override {
    abort_all();
    for (const std::string& a : g_asserts) ADD_FAILURE() << "lwIP assertion: " << a;
    g_asserts.clear();
  }
};

// Thousands of connections whose addresses and ports differ in one place
// only: every connection's handshake ends in its own flow, and data sent to
// them in the reverse order lands in the flow it was sent to.
TEST_F(TunStackDemux, SegmentsReachTheConnectionOfTheirOwnAddressesAndPorts) {
  std::vector<Client> clients;
  auto add = [&](Endpoint c, Endpoint s) { clients.push_back(Client{c, s}); };
  // Four groups of 1,600 that differ in one of the four only, enough for many
  // of each group to share a bucket of the stack's table with one another.
  auto addr = [](const char* net, int i) {
    return std::string(net) + std::to_string(i / 40) + "." + std::to_string(1 + i % 40);
  };
  for (int i = 0; i < 1600; ++i) add(v4(addr("10.50.", i).c_str(), 40000), v4("10.60.0.1", 80));
  for (int i = 1; i < 1600; ++i) add(v4("10.50.0.1", 40000), v4(addr("10.60.", i).c_str(), 80));
  for (int i = 1; i < 1600; ++i) add(v4("10.50.0.1", 40000), v4("10.60.0.1", static_cast<uint16_t>(80 + i)));
  for (int i = 1; i < 1600; ++i) add(v4("10.50.0.1", static_cast<uint16_t>(40000 + i)), v4("10.60.0.1", 80));
  // IPv6: addresses that differ in one 32-bit word, the first or the last.
  for (int i = 1; i <= 100; ++i) {
    char a[64], b[64];
    snprintf(a, sizeof a, "fd00:%x::1", i);
    snprintf(b, sizeof b, "fd00::%x", i);
    add(v6(a, 40000), v6("fd01::1", 443));
    add(v6(b, 40000), v6("fd01::1", 443));
    add(v6("fd00::1", 40000), v6(a, 443));
  }
  // An IPv4 client and the IPv6 one with the same address bytes in front.
  add(v6("a32:1::", 40000), v6("a3c:1::", 80));

  uint32_t isn = 7;
  for (Client& c : clients) ASSERT_TRUE(c.open(isn += 1000003)) << c.name();
  for (size_t i = clients.size(); i-- > 0;) {
    std::vector<Segment> r = clients[i].send(clients[i].name());
    ASSERT_FALSE(any_reset(r)) << clients[i].name();
  }
  for (const Client& c : clients) EXPECT_EQ(c.flow->data, c.name());
}

// The flow closes its side: the stack's FIN goes out, and the client's next
// segments acknowledge it.
void close_from_the_flow(Client& c) {
  Flow* f = c.flow;
  vc_tcp_conn_attach(f->conn, nullptr);
  g_sent.clear();
  vc_tcp_conn_close(f->conn);
  f->conn = nullptr;
  std::optional<Segment> fin;
  for (const auto& q : g_sent)
    if (auto s = segment_of(q); s && (s->flags & kFin)) fin = s;
  ASSERT_TRUE(fin.has_value()) << c.name();
  c.rcv = fin->seq + 1;
}

// A connection that has ended leaves its addresses and ports to the next:
// the same client connects again and its data reaches the new flow alone,
// while a neighbour on the same server port carries on.
TEST_F(TunStackDemux, TheNextConnectionOnTheSameAddressesAndPortsIsANewOne) {
  struct Row {
    const char* name;
    bool handshake_only;  // the connection never gets past the SYN
    void (*end)(Client&);
  };
  const Row rows[] = {
      {"aborted by the flow", false, [](Client& c) { vc_tcp_conn_abort(c.flow->conn); }},
      {"reset by the client", false, [](Client& c) { feed(c.seg(kRst)); }},
      {"closed by the client, then by the flow",
       false,
       [](Client& c) {
         feed(c.seg(kFin | kAck));
         c.snd += 1;
         ASSERT_TRUE(c.flow->fin);
         close_from_the_flow(c);
         feed(c.seg(kAck));
       }},
      {"a handshake the client never completed, dropped by the timer", true, [](Client&) { advance(60000); }},
  };
  uint16_t port = 8000;
  for (const Row& row : rows) {
    Client first{v4("10.70.0.1", 50000), v4("10.80.0.1", ++port)};
    Client other{v4("10.70.0.2", 50000), first.server};
    ASSERT_TRUE(other.open(2000)) << row.name;
    if (row.handshake_only) {
      ASSERT_TRUE(first.syn(1000)) << row.name;
    } else {
      ASSERT_TRUE(first.open(1000)) << row.name;
      first.send("first");
    }
    row.end(first);
    Client again{first.client, first.server};
    ASSERT_TRUE(again.open(5000000)) << row.name;
    EXPECT_FALSE(any_reset(again.send("again"))) << row.name;
    EXPECT_EQ(again.flow->data, "again") << row.name;
    if (first.flow != nullptr) {
      EXPECT_EQ(first.flow->data, "first") << row.name;
    }
    other.send("other");
    EXPECT_EQ(other.flow->data, "other") << row.name;
    abort_all();
  }
}

// The stack closes first, so its connection waits in TIME_WAIT: the client's
// retransmitted FIN is answered by that connection (an ACK, not the reset a
// segment without a connection gets), until TIME_WAIT ends; then the same
// client connects again.
TEST_F(TunStackDemux, TimeWaitAnswersItsOwnSegmentsUntilItEnds) {
  Client c{v4("10.90.0.1", 45000), v4("10.91.0.1", 80)};
  Client next{v4("10.90.0.1", 45001), c.server};
  ASSERT_TRUE(c.open(100));
  ASSERT_TRUE(next.open(200));
  close_from_the_flow(c);
  feed(c.seg(kFin | kAck));  // acknowledges the stack's FIN and sends the client's
  c.snd += 1;

  Segment again = c.seg(kFin | kAck);
  again.seq = c.snd - 1;  // the same FIN once more
  std::vector<Segment> r = feed(again);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].flags, kAck);
  EXPECT_EQ(r[0].ack, c.snd);
  // Its neighbour on the next port is untouched.
  next.send("still here");
  EXPECT_EQ(next.flow->data, "still here");

  advance(3000);
  r = feed(again);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].flags & kRst) << "TIME_WAIT should have ended";
  Client later{c.client, c.server};
  ASSERT_TRUE(later.open(900000));
  later.send("later");
  EXPECT_EQ(later.flow->data, "later");
}

// The client comes back on its port while the stack's side of its last
// connection waits in TIME_WAIT: a SYN numbered past what that connection
// received opens a new one at once, as other stacks take it (answered from
// TIME_WAIT instead, the client resets and retries a second later); one at or
// before it, an old duplicate, still meets the old connection, which goes on
// answering the client's retransmitted FIN.
TEST_F(TunStackDemux, ASynPastATimeWaitConnectionOpensANewOne) {
  struct Row {
    const char* name;
    int32_t past;  // the SYN's number less the next the old connection expected
    bool opens;
  };
  const Row rows[] = {
      {"far past the old connection", 5000000, true},
      {"just past it", 1, true},
      {"at its next number", 0, false},
      {"before it: an old duplicate", -1000, false},
  };
  uint16_t port = 46000;
  for (const Row& row : rows) {
    Client c{v4("10.92.0.1", ++port), v4("10.93.0.1", 80)};
    ASSERT_TRUE(c.open(100)) << row.name;
    c.send("first");
    close_from_the_flow(c);
    feed(c.seg(kFin | kAck));
    c.snd += 1;
    size_t flows = g_flows.size();
    Client again{c.client, c.server};
    uint32_t isn = c.snd + static_cast<uint32_t>(row.past);
    if (row.opens) {
      ASSERT_TRUE(again.open(isn)) << row.name;
      EXPECT_FALSE(any_reset(again.send("again"))) << row.name;
      EXPECT_EQ(again.flow->data, "again") << row.name;
    } else {
      for (const Segment& r : feed(Segment{c.client, c.server, isn, 0, kSyn}))
        EXPECT_NE(r.flags, kSyn | kAck) << row.name;
      EXPECT_EQ(g_flows.size(), flows) << row.name;
      Segment fin = c.seg(kFin | kAck);
      fin.seq = c.snd - 1;
      std::vector<Segment> r = feed(fin);
      ASSERT_EQ(r.size(), 1u) << row.name;
      EXPECT_EQ(r[0].flags, kAck) << row.name;
      EXPECT_EQ(r[0].ack, c.snd) << row.name;
    }
    abort_all();
  }
}

// One stack is live at a time in each copy of the stack, each with its own
// settings: with every copy holding one, another is refused; once the first
// is freed, with a connection its flow let go still in it, a stack of
// another MTU and without IPv6 takes its copy, hands its connections on with
// its own argument, and knows nothing of the first one's connection.
TEST(TunStackLifetime, OneLiveStackAtATimeInEachCopyEachWithItsOwnSettings) {
  int engine_a = 0, engine_b = 0;
  int refusal = 0;
  vc_stack_t* a = vc_stack_new(1500, 1, &engine_a, &refusal);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(vc_stack_copy_index(a), 0);
  std::vector<vc_stack_t*> others;
  for (int copy = 1; copy < vc::kStackCopies; ++copy) {
    others.push_back(vc_stack_new(1500, 1, nullptr, &refusal));
    ASSERT_NE(others.back(), nullptr) << copy;
    EXPECT_EQ(vc_stack_copy_index(others.back()), copy);
  }
  EXPECT_EQ(vc_stack_new(1280, 0, &engine_b, &refusal), nullptr);
  EXPECT_EQ(refusal, VC_STACK_REFUSED_LIVE);

  g_stack = a;
  Client old4{v4("10.20.0.1", 40000), v4("10.30.0.1", 80)};
  Client old6{v6("fd00::1", 40000), v6("fd01::1", 443)};
  ASSERT_TRUE(old4.open(100));
  ASSERT_TRUE(old6.open(200));
  EXPECT_EQ(old4.mss, 1460);
  EXPECT_EQ(old6.mss, 1440);
  EXPECT_EQ(old4.flow->accept_arg, &engine_a);
  // The flows let their connections go (as an engine's do before its stack
  // is freed) but leave them open.
  for (auto& f : g_flows) vc_tcp_conn_attach(f->conn, nullptr);
  g_flows.clear();
  g_sent.clear();
  vc_stack_free(a);
  size_t resets = 0;
  for (const auto& q : g_sent)
    if (auto seg = segment_of(q); seg && (seg->flags & kRst)) ++resets;
  EXPECT_EQ(resets, 2u) << "the connections left in the freed stack are reset";

  vc_stack_t* b = vc_stack_new(1280, 0, &engine_b, &refusal);
  ASSERT_NE(b, nullptr);
  g_stack = b;
  EXPECT_TRUE(any_reset(old4.send("stale"))) << "the first stack's connection is gone";
  std::vector<uint8_t> syn6 = packet_of(Client{v6("fd00::2", 40000), v6("fd01::1", 443)}.seg(kSyn));
  EXPECT_EQ(vc_stack_input(b, syn6.data(), syn6.size()), VC_STACK_ERR_VAL) << "IPv6 is off";
  Client next{old4.client, old4.server};
  ASSERT_TRUE(next.open(300000));
  EXPECT_EQ(next.mss, 1240);
  EXPECT_EQ(next.flow->accept_arg, &engine_b);
  next.send("next");
  EXPECT_EQ(next.flow->data, "next");
  EXPECT_EQ(vc_stack_copy_index(b), 0);
  abort_all();
  vc_stack_free(b);
  for (vc_stack_t* other : others) vc_stack_free(other);
  g_stack = nullptr;
  for (const std::string& assertion : g_asserts) ADD_FAILURE() << "lwIP assertion: " << assertion;
  g_asserts.clear();
}

// Stacks in two copies at once, as the engines of two queues run them: each
// copy keeps its own connections, so the same addresses and ports open in
// both, each segment reaches the connection of its own copy, and freeing
// one stack leaves the other's connection serving.
TEST(TunStackLifetime, TwoCopiesKeepTheirConnectionsApart) {
  int engine_a = 0, engine_b = 0;
  vc_stack_t* a = vc_stack_new(1500, 1, &engine_a, nullptr);
  vc_stack_t* b = vc_stack_new(1500, 1, &engine_b, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(vc_stack_copy_index(a), vc_stack_copy_index(b));
  Client in_a{v4("10.20.0.1", 40000), v4("10.30.0.1", 80)};
  Client in_b{in_a.client, in_a.server};
  // This thread drives one stack at a time, bound to its copy as a loop is.
  auto drive = [](vc_stack_t* stack) {
    g_stack = stack;
    vc_stack_bind_thread(stack);
  };
  drive(a);
  ASSERT_TRUE(in_a.open(100));
  Flow* flow_a = in_a.flow;
  drive(b);
  ASSERT_TRUE(in_b.open(900000));
  Flow* flow_b = in_b.flow;
  EXPECT_EQ(flow_a->accept_arg, &engine_a);
  EXPECT_EQ(flow_b->accept_arg, &engine_b);
  drive(a);
  in_a.send("to a");
  drive(b);
  in_b.send("to b");
  EXPECT_EQ(flow_a->data, "to a");
  EXPECT_EQ(flow_b->data, "to b");
  // The first stack goes (its flow let go of the connection); the second's
  // connection still takes data.
  drive(a);
  for (auto& f : g_flows)
    if (f.get() == flow_a) vc_tcp_conn_attach(f->conn, nullptr);
  std::erase_if(g_flows, [flow_a](const auto& f) { return f.get() == flow_a; });
  vc_stack_free(a);
  drive(b);
  in_b.send(" again");
  EXPECT_EQ(flow_b->data, "to b again");
  abort_all();
  vc_stack_free(b);
  drive(nullptr);
  for (const std::string& assertion : g_asserts) ADD_FAILURE() << "lwIP assertion: " << assertion;
  g_asserts.clear();
}

}  // namespace

// The flow side of the stack, faked.
extern "C" {
int vc_flow_accept(void* arg, vc_tcp_conn_t* conn, int err) {
  if (err != VC_STACK_OK || conn == nullptr) return VC_STACK_ERR_VAL;
  auto f = std::make_unique<Flow>();
  f->conn = conn;
  f->accept_arg = arg;
  vc_ip_endpoint_t local{}, remote{};
  vc_tcp_conn_endpoints(conn, &local, &remote);
  f->local = from_stack(local);
  f->remote = from_stack(remote);
  vc_tcp_conn_attach(conn, f.get());
  g_flows.push_back(std::move(f));
  return VC_STACK_OK;
}
int vc_flow_on_recv(void* arg, vc_tcp_conn_t* conn, vc_pbuf_t* p, int) {
  auto* f = static_cast<Flow*>(arg);
  if (p == nullptr) {
    f->fin = true;
    return VC_STACK_OK;
  }
  std::string bytes(vc_pbuf_length(p), '\0');
  vc_pbuf_copy(p, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  f->data += bytes;
  vc_tcp_conn_recved(conn, bytes.size());
  vc_pbuf_free(p);
  return VC_STACK_OK;
}
int vc_flow_on_sent(void*, vc_tcp_conn_t*, uint16_t) { return VC_STACK_OK; }
void vc_flow_on_error(void* arg, int) {
  if (arg != nullptr) static_cast<Flow*>(arg)->conn = nullptr;
}
void vc_udp_input(void*, const vc_udp_datagram_t*) {}
int vc_stack_emit(void*, const uint8_t* packet, size_t length, int, vc_pbuf_t*) {
  g_sent.emplace_back(packet, packet + length);
  return 0;
}
void vc_lwip_assert(const char* message, const char* file, int line) {
  g_asserts.push_back(std::string(message) + " at " + file + ":" + std::to_string(line));
}
uint32_t sys_now(void) { return g_now_ms; }
}
