#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stream/socket_layers.h"
#include "stream/stream.h"

namespace {

struct Pair {
  int ours = -1, peer = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    ours = fds[0];
    peer = fds[1];
    int small = 4096;
    setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  ~Pair() {
    if (peer >= 0) ::close(peer);
  }
  std::string drain_peer() {
    std::string out;
    char buf[65536];
    while (true) {
      ssize_t n = ::recv(peer, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

TEST(TcpSocketLayer, QueuesWhatTheSocketRefusesAndFlushesLater) {
  Pair p;
  vc::StreamPtr s(vc_tcp_sock_stream_new(p.ours));
  std::string payload(1 << 20, 'x');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(s->write(s.get(), nullptr, 0), 0);
  EXPECT_EQ(s->write(s.get(), reinterpret_cast<const uint8_t*>(payload.data()), payload.size()),
            static_cast<ssize_t>(payload.size()));
  EXPECT_GT(s->flush(s.get()), 0);
  std::string got;
  for (int i = 0; i < 10000 && got.size() < payload.size(); ++i) {
    got += p.drain_peer();
    s->flush(s.get());
  }
  EXPECT_EQ(got, payload);
  EXPECT_EQ(s->flush(s.get()), 0);
  EXPECT_EQ(s->shutdown_write == nullptr, false);
  EXPECT_EQ(s->start, nullptr);
}

TEST(TcpSocketLayer, EndOfStreamIsMinusOneAndErrorsAreSticky) {
  Pair p;
  vc::StreamPtr s(vc_tcp_sock_stream_new(p.ours));
  uint8_t buf[16];
  EXPECT_EQ(s->read(s.get(), buf, sizeof buf), 0);
  ::close(p.peer);
  p.peer = -1;
  EXPECT_EQ(s->read(s.get(), buf, sizeof buf), -1);
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(s->write(s.get(), data, 4), -1);
  EXPECT_EQ(s->flush(s.get()), -1);
  EXPECT_EQ(s->write(s.get(), data, 4), -1);
}

TEST(TcpSocketLayer, HalfCloseReachesThePeerAfterQueuedBytes) {
  Pair p;
  vc::StreamPtr s(vc_tcp_sock_stream_new(p.ours));
  const uint8_t data[3] = {'a', 'b', 'c'};
  s->write(s.get(), data, 3);
  s->shutdown_write(s.get());
  char buf[8];
  EXPECT_EQ(::recv(p.peer, buf, sizeof buf, 0), 3);
  EXPECT_EQ(::recv(p.peer, buf, sizeof buf, 0), 0);
  EXPECT_EQ(::send(p.peer, "z", 1, 0), 1);  // our side still reads
  uint8_t in[4];
  EXPECT_EQ(s->read(s.get(), in, sizeof in), 1);
}

std::vector<uint8_t> client_hello(size_t total) {
  std::vector<uint8_t> r(total, 0x42);
  size_t record = total - 5, hs = record - 4;
  r[0] = 22;
  r[1] = 3;
  r[2] = 1;
  r[3] = static_cast<uint8_t>(record >> 8);
  r[4] = static_cast<uint8_t>(record);
  r[5] = 1;
  r[6] = static_cast<uint8_t>(hs >> 16);
  r[7] = static_cast<uint8_t>(hs >> 8);
  r[8] = static_cast<uint8_t>(hs);
  return r;
}

TEST(TcpSocketLayer, FragmentsTheFirstClientHelloOnly) {
  Pair p;
  int big = 1 << 16;
  setsockopt(p.peer, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  setsockopt(p.ours, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  vc::StreamPtr s(vc_tcp_sock_stream_new(p.ours));
  ASSERT_EQ(vc_tcp_sock_set_fragment(s.get(), 40, 60), 0);
  auto hello = client_hello(517);
  ASSERT_EQ(s->write(s.get(), hello.data(), hello.size()), 517);
  s->flush(s.get());
  std::string wire = p.drain_peer();
  size_t pos = 0, payload = 0, records = 0;
  std::vector<size_t> sizes;
  while (pos + 5 <= wire.size()) {
    ASSERT_EQ(static_cast<uint8_t>(wire[pos]), 22);
    size_t len = (static_cast<uint8_t>(wire[pos + 3]) << 8) | static_cast<uint8_t>(wire[pos + 4]);
    sizes.push_back(len);
    payload += len;
    pos += 5 + len;
    ++records;
  }
  EXPECT_EQ(pos, wire.size());
  EXPECT_EQ(payload, 512u);
  ASSERT_GT(records, 2u);
  for (size_t i = 0; i + 1 < sizes.size(); ++i) {
    EXPECT_GE(sizes[i], 40u);
    EXPECT_LE(sizes[i], 59u);
  }
  EXPECT_LT(sizes.back(), 60u);
  ASSERT_EQ(s->write(s.get(), hello.data(), hello.size()), 517);
  EXPECT_EQ(p.drain_peer().size(), 517u);  // the second one passes whole
}

TEST(TcpSocketLayer, KindIsRecognisedByItsReadOperation) {
  Pair p;
  vc::StreamPtr s(vc_tcp_sock_stream_new(p.ours));
  EXPECT_EQ(vc_sock_stream_fd(s.get()), p.ours);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, fds), 0);
  vc::StreamPtr u(vc_udp_sock_stream_new(fds[0]));
  EXPECT_EQ(vc_tcp_sock_set_fragment(u.get(), 0, 0), -1);
  uint8_t buf[8];
  EXPECT_EQ(u->read(u.get(), buf, sizeof buf), 0);
  EXPECT_EQ(::send(fds[1], "", 0, 0), 0);
  EXPECT_EQ(u->read(u.get(), buf, sizeof buf), 0);  // an empty datagram
  ::close(fds[1]);
}

}  // namespace
