// The writer thread of busy downloads: a real loop on the test thread feeds
// a channel over one end of a loopback TCP connection; the test reads the
// other end.

#include "local/client_writer.h"

#include <errno.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loop/loop.h"
#include "testing/net_helpers.h"

namespace vc {
namespace {

using namespace std::chrono_literals;

uint8_t pattern(uint64_t i) { return static_cast<uint8_t>((i * 131) ^ (i >> 11)); }

// A connected loopback pair with small buffers, so that the writer backs up
// soon: {the proxy's end, the client's end}.
bool tcp_pair(UniqueFd& ours, UniqueFd& client) {
  uint16_t port = 0;
  UniqueFd listener(vc::testing::bind_loopback(SOCK_STREAM, &port));
  if (!listener || ::listen(listener.get(), 1) != 0) return false;
  sockaddr_in a = vc::testing::loopback_address(port);
  client = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int small = 16384;
  setsockopt(client.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  if (::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  ours = UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!ours) return false;
  setsockopt(ours.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  return true;
}

class ClientWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int error = 0;
    loop_ = vc_loop_new(&error);
    ASSERT_NE(loop_, nullptr) << error;
    ASSERT_TRUE(tcp_pair(client_end_, peer_));
    writer_ = std::make_unique<ClientWriter>(
        [l = loop_](std::function<void()> task) { return vc_loop_post(l, std::move(task)); });
  }
  void TearDown() override {
    if (channel_) channel_->detach();
    channel_.reset();
    writer_.reset();
    vc_loop_destroy(loop_);
  }

  void open(size_t chunk_size, int chunks) {
    channel_ = writer_->open(client_end_, chunk_size, chunks, [this] { ++progress_; });
    ASSERT_NE(channel_, nullptr);
    ASSERT_FALSE(client_end_);  // the channel took the descriptor
  }
  // Runs loop passes until `done` holds or about ten seconds went by.
  template <class Done>
  bool pump_until(Done done) {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      vc_loop_run_once(loop_, 5);
    }
    return done();
  }
  // Fills every free chunk with the next bytes of the pattern, in lengths
  // that vary; the number of bytes submitted.
  size_t fill(uint64_t& next, uint64_t total) {
    size_t put = 0;
    size_t cap = 0;
    while (next < total) {
      uint8_t* buf = channel_->free_chunk(&cap);
      if (buf == nullptr) break;
      size_t n = std::min<uint64_t>(cap - (next % 7) * 100, total - next);
      for (size_t k = 0; k < n; ++k) buf[k] = pattern(next + k);
      channel_->submit(n);
      next += n;
      put += n;
    }
    return put;
  }

  vc_loop_t* loop_ = nullptr;
  UniqueFd client_end_, peer_;
  std::unique_ptr<ClientWriter> writer_;
  ClientWriter::ChannelPtr channel_;
  int progress_ = 0;
};

// Reads the peer end until EOF (or error) on a thread: the bytes, checked
// against the pattern as they come.
struct Reader {
  explicit Reader(int fd) : thread([this, fd] { run(fd); }) {}
  ~Reader() {
    if (thread.joinable()) thread.join();
  }
  void run(int fd) {
    std::vector<uint8_t> buf(50000);
    while (true) {
      ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      for (ssize_t k = 0; k < n; ++k, ++got)
        if (buf[k] != pattern(got) && first_bad < 0) first_bad = static_cast<int64_t>(got);
    }
    eof = true;
  }
  uint64_t got = 0;
  int64_t first_bad = -1;
  std::atomic<bool> eof{false};
  std::thread thread;
};

TEST_F(ClientWriterTest, ManyChunksArriveInOrderWithinTheBoundAndTheEndAfterThem) {
  constexpr size_t kChunk = 65536;
  constexpr int kChunks = 3;
  constexpr uint64_t kTotal = 24ull << 20;
  open(kChunk, kChunks);
  // The client ends its own sending side at once: the download goes on.
  ASSERT_EQ(::shutdown(peer_.get(), SHUT_WR), 0);
  Reader reader(peer_.get());
  uint64_t next = 0;
  bool bounded = true;
  ASSERT_TRUE(pump_until([&] {
    fill(next, kTotal);
    bounded = bounded && channel_->in_flight() <= kChunk * kChunks;
    return next == kTotal;
  }));
  channel_->finish();
  ASSERT_TRUE(pump_until([&] { return channel_->finished(); }));
  EXPECT_TRUE(channel_->drained());
  EXPECT_EQ(channel_->error(), 0);
  reader.thread.join();
  EXPECT_EQ(reader.got, kTotal);
  EXPECT_EQ(reader.first_bad, -1);
  EXPECT_TRUE(bounded);
  EXPECT_GT(progress_, 0);
}

TEST_F(ClientWriterTest, AClientThatReadsNothingStopsTheLoopAtTheBoundUntilItReads) {
  constexpr size_t kChunk = 65536;
  constexpr int kChunks = 4;
  open(kChunk, kChunks);
  uint64_t next = 0;
  size_t cap = 0;
  ASSERT_GT(fill(next, 1ull << 30), kChunk * (kChunks - 1));  // every chunk given out
  EXPECT_EQ(channel_->free_chunk(&cap), nullptr);
  for (int i = 0; i < 50; ++i) vc_loop_run_once(loop_, 2);
  // The socket takes a little; everything else stays with the channel.
  EXPECT_GT(channel_->in_flight(), kChunk * kChunks / 2);
  EXPECT_EQ(channel_->free_chunk(&cap), nullptr);
  EXPECT_EQ(progress_, 0);
  Reader reader(peer_.get());
  ASSERT_TRUE(pump_until([&] { return progress_ > 0; })) << "no word that a chunk came back";
  EXPECT_NE(channel_->free_chunk(&cap), nullptr);
  channel_->submit(0);
  channel_->finish();
  ASSERT_TRUE(pump_until([&] { return channel_->finished(); }));
  reader.thread.join();
  EXPECT_EQ(reader.got, next);
  EXPECT_EQ(reader.first_bad, -1);
}

// The client going away mid-download is an error the loop hears of; what
// was queued is dropped.
TEST_F(ClientWriterTest, AClientGoingAwayMidStreamIsReportedToTheLoop) {
  struct Case {
    const char* name;
    bool abort;  // a reset at once, or a close with bytes unread (a reset too)
  };
  for (const Case& c : {Case{"closes with bytes unread", false}, Case{"aborts", true}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    open(65536, 4);  // more than the sockets hold
    uint64_t next = 0;
    fill(next, 1ull << 30);
    std::vector<uint8_t> some(4096);
    ASSERT_TRUE(pump_until([&] {
      struct pollfd p{peer_.get(), POLLIN, 0};
      return ::poll(&p, 1, 0) == 1;
    }));
    ASSERT_GT(::recv(peer_.get(), some.data(), some.size(), 0), 0);
    if (c.abort) {
      linger now{1, 0};
      setsockopt(peer_.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    peer_ = UniqueFd();
    fill(next, next + (1 << 20));  // whatever came back
    ASSERT_TRUE(pump_until([&] { return channel_->error() != 0 && progress_ > 0; }));
    EXPECT_TRUE(channel_->error() == EPIPE || channel_->error() == ECONNRESET) << strerror(channel_->error());
    EXPECT_TRUE(channel_->drained());
    EXPECT_EQ(channel_->in_flight(), 0u);
  }
}

// Detached with chunks queued, or the writer stopped with them: the channel
// lets go of the descriptor (the client sees the end) and the loop is never
// called back for it.
TEST_F(ClientWriterTest, ChunksStillQueuedAreDroppedAndTheDescriptorClosed) {
  for (bool stop_writer : {false, true}) {
    SCOPED_TRACE(stop_writer ? "writer stopped" : "channel detached");
    TearDown();
    SetUp();
    open(32768, 4);
    uint64_t next = 0;
    fill(next, 1ull << 30);
    ASSERT_GT(channel_->in_flight(), 0u);
    std::weak_ptr<ClientWriter::Channel> watch = channel_;
    channel_->detach();
    channel_.reset();
    if (stop_writer) writer_.reset();
    for (int i = 0; i < 20; ++i) vc_loop_run_once(loop_, 2);
    Reader reader(peer_.get());
    reader.thread.join();  // ends: the descriptor is closed
    EXPECT_TRUE(reader.eof);
    EXPECT_LT(reader.got, next);
    EXPECT_EQ(reader.first_bad, -1);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(progress_, 0);
  }
}

// The writer takes a download's sends only where its upstream path is short:
// over a long one the loop waits between bursts and the hand-over per burst
// is all the writer adds.
TEST(ClientWriterPaysOffTest, ByTheShortestRoundTripOfTheUpstreamPath) {
  struct Case {
    const char* name;
    uint32_t min_round_trip_us;
    bool pays_off;
  } cases[] = {
      {"none measured yet", ~uint32_t{0}, true},
      {"a kernel that keeps none", 0, true},
      {"the same host", 40, true},
      {"a LAN just under the bound", kPacedRoundTripUs - 1, true},
      {"at the bound", kPacedRoundTripUs, false},
      {"a 2 ms link", 2000, false},
      {"a 20 ms link", 20000, false},
  };
  for (const Case& c : cases) EXPECT_EQ(client_writer_pays_off_at(c.min_round_trip_us), c.pays_off) << c.name;
}

TEST(ClientWriterPaysOffTest, OverLoopbackTcpAndOverDescriptorsWithoutARoundTrip) {
  UniqueFd ours, client;
  ASSERT_TRUE(tcp_pair(ours, client));
  // A few exchanges, so that the kernel has measured the round trip.
  for (int i = 0; i < 4; ++i) {
    const char ping = 'p';
    ASSERT_TRUE(vc::testing::send_all(client.get(), &ping, 1));
    pollfd p{ours.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char got = 0;
    ASSERT_EQ(::recv(ours.get(), &got, 1, 0), 1);
    ASSERT_TRUE(vc::testing::send_all(ours.get(), &got, 1));
    ASSERT_TRUE(vc::testing::recv_exactly(client.get(), &got, 1));
  }
  EXPECT_TRUE(client_writer_pays_off(ours.get()));
  int unix_pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, unix_pair), 0);
  UniqueFd a(unix_pair[0]), b(unix_pair[1]);
  EXPECT_TRUE(client_writer_pays_off(a.get()));
  EXPECT_TRUE(client_writer_pays_off(-1));
}

}  // namespace
}  // namespace vc
