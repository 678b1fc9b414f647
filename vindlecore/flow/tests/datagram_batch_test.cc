// The batch that sends gathered datagrams with sendmmsg: a scripted socket
// for partial sends, refusals and a full socket; a real socket pair for the
// bytes.
#include "flow/datagram_batch.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One answer of the scripted socket: take up to `take` datagrams, or, when
// take is 0, fail the call with `error`.
struct Answer {
  unsigned take;
  int error;
};

// The scripted socket: each call gets the next answer (once they run out,
// every datagram offered is taken) and records what it took, per descriptor.
struct Script {
  std::vector<Answer> answers;
  size_t next = 0;
  size_t calls = 0;
  std::vector<std::pair<int, std::string>> taken;
};
Script* script = nullptr;

int scripted_send(int fd, struct mmsghdr* msgs, unsigned int count, int) {
  ++script->calls;
  Answer a = script->next < script->answers.size() ? script->answers[script->next++] : Answer{count, 0};
  if (a.take == 0) {
    errno = a.error;
    return -1;
  }
  unsigned n = a.take < count ? a.take : count;
  for (unsigned i = 0; i < n; ++i) {
    const struct iovec& v = msgs[i].msg_hdr.msg_iov[0];
    script->taken.emplace_back(fd, std::string(static_cast<const char*>(v.iov_base), v.iov_len));
  }
  return static_cast<int>(n);
}

struct Handed {
  std::vector<std::string> bytes;
  std::vector<int> errors;
};
void record_unsent(void* ctx, const vc::DatagramBatch::Unsent& d) {
  auto* h = static_cast<Handed*>(ctx);
  h->bytes.emplace_back(reinterpret_cast<const char*>(d.bytes), d.length);
  h->errors.push_back(d.error);
}

struct Case {
  const char* name;
  std::vector<Answer> answers;
  std::vector<std::string> sent;      // in the order the socket took them
  std::vector<std::string> unsent;    // handed back, in order
  std::vector<int> unsent_errors;
  size_t refused;
  size_t held;
};

TEST(DatagramBatch, EachDatagramLeavesOnceOrIsHandedBackWithItsError) {
  const std::vector<std::string> five = {"a", "bb", "ccc", "dddd", "eeeee"};
  const std::vector<Case> cases = {
      {"all at once", {}, five, {}, {}, 0, 0},
      {"a partial send resumes where it stopped", {{2, 0}, {1, 0}}, five, {}, {}, 0, 0},
      {"a refused datagram in the middle is lost alone",
       {{2, 0}, {0, EMSGSIZE}},
       {"a", "bb", "dddd", "eeeee"},
       {"ccc"},
       {EMSGSIZE},
       1,
       0},
      {"the first refused, then a partial send",
       {{0, ECONNREFUSED}, {1, 0}, {0, EMSGSIZE}},
       {"bb", "dddd", "eeeee"},
       {"a", "ccc"},
       {ECONNREFUSED, EMSGSIZE},
       2,
       0},
      {"an interrupted call is made again", {{0, EINTR}}, five, {}, {}, 0, 0},
      {"a full socket hands back the rest in order",
       {{3, 0}, {0, EAGAIN}},
       {"a", "bb", "ccc"},
       {"dddd", "eeeee"},
       {EAGAIN, EAGAIN},
       0,
       2},
      {"no buffer space counts as full", {{0, ENOBUFS}}, {}, five, {ENOBUFS, ENOBUFS, ENOBUFS, ENOBUFS, ENOBUFS}, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.answers = c.answers;
    script = &s;
    vc::DatagramBatch batch(scripted_send);
    for (const auto& d : five)
      ASSERT_TRUE(batch.add(7, nullptr, reinterpret_cast<const uint8_t*>(d.data()), d.size()));
    Handed handed;
    vc::DatagramBatch::Totals t = batch.send(record_unsent, &handed);
    std::vector<std::string> sent;
    size_t bytes = 0;
    for (const auto& [fd, d] : s.taken) {
      EXPECT_EQ(fd, 7);
      sent.push_back(d);
      bytes += d.size();
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(handed.bytes, c.unsent);
    EXPECT_EQ(handed.errors, c.unsent_errors);
    EXPECT_EQ(t.sent, c.sent.size());
    EXPECT_EQ(t.sent_bytes, bytes);
    EXPECT_EQ(t.refused, c.refused);
    EXPECT_EQ(t.held, c.held);
    EXPECT_TRUE(batch.empty());
    script = nullptr;
  }
}

TEST(DatagramBatch, EachSocketGetsItsOwnDatagramsInOrderAndAFullOneHoldsUpNoOther) {
  Script s;
  s.answers = {{0, EAGAIN}};  // the first socket is full; the second takes everything
  script = &s;
  vc::DatagramBatch batch(scripted_send);
  int owner_a = 0, owner_b = 0;
  const std::vector<std::pair<int, std::string>> in = {{3, "a1"}, {4, "b1"}, {3, "a2"}, {4, "b2"}, {4, "b3"}};
  for (const auto& [fd, d] : in)
    ASSERT_TRUE(batch.add(fd, fd == 3 ? &owner_a : &owner_b, reinterpret_cast<const uint8_t*>(d.data()), d.size()));
  struct Back {
    std::vector<std::pair<void*, std::string>> got;
  } back;
  vc::DatagramBatch::Totals t = batch.send(
      [](void* ctx, const vc::DatagramBatch::Unsent& d) {
        static_cast<Back*>(ctx)->got.emplace_back(d.owner, std::string(reinterpret_cast<const char*>(d.bytes), d.length));
      },
      &back);
  EXPECT_EQ(s.calls, 2u);  // one call per socket
  std::vector<std::pair<int, std::string>> want_taken = {{4, "b1"}, {4, "b2"}, {4, "b3"}};
  EXPECT_EQ(s.taken, want_taken);
  std::vector<std::pair<void*, std::string>> want_back = {{&owner_a, "a1"}, {&owner_a, "a2"}};
  EXPECT_EQ(back.got, want_back);
  EXPECT_EQ(t.sent, 3u);
  EXPECT_EQ(t.held, 2u);
  script = nullptr;
}

TEST(DatagramBatch, RefusesWhatHasNoRoomAndTakesAgainOnceSent) {
  Script s;
  script = &s;
  vc::DatagramBatch batch(scripted_send);
  std::string big(vc::DatagramBatch::kBytes / 2 + 1, 'x');
  ASSERT_TRUE(batch.add(5, nullptr, reinterpret_cast<const uint8_t*>(big.data()), big.size()));
  EXPECT_FALSE(batch.add(5, nullptr, reinterpret_cast<const uint8_t*>(big.data()), big.size()));
  batch.send(nullptr, nullptr);
  EXPECT_TRUE(batch.add(5, nullptr, reinterpret_cast<const uint8_t*>(big.data()), big.size()));
  batch.send(nullptr, nullptr);
  uint8_t one = 1;
  for (size_t i = 0; i < vc::DatagramBatch::kMaxDatagrams; ++i) ASSERT_TRUE(batch.add(5, nullptr, &one, 1));
  EXPECT_FALSE(batch.add(5, nullptr, &one, 1));
  batch.send(nullptr, nullptr);
  EXPECT_EQ(s.taken.size(), 2 + vc::DatagramBatch::kMaxDatagrams);
  script = nullptr;
}

// The scripted socket's offload sends: each answer in turn (an error, or
// taken when none is left), each taken send recorded as its datagrams'
// sizes and the segment size it asked for.
struct OffloadScript {
  std::vector<int> errors;
  size_t next = 0;
  std::vector<std::pair<uint16_t, std::vector<size_t>>> sends;
};
OffloadScript* offload = nullptr;

ssize_t scripted_send_one(int, const struct msghdr* msg, int) {
  int err = offload->next < offload->errors.size() ? offload->errors[offload->next++] : 0;
  if (err != 0) {
    errno = err;
    return -1;
  }
  uint16_t size = 0;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(msg); c != nullptr; c = CMSG_NXTHDR(const_cast<struct msghdr*>(msg), c))
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_SEGMENT) memcpy(&size, CMSG_DATA(c), sizeof size);
  std::vector<size_t> lengths;
  ssize_t total = 0;
  for (size_t i = 0; i < msg->msg_iovlen; ++i) {
    lengths.push_back(msg->msg_iov[i].iov_len);
    total += static_cast<ssize_t>(msg->msg_iov[i].iov_len);
  }
  offload->sends.emplace_back(size, lengths);
  return total;
}

struct OffloadCase {
  const char* name;
  std::vector<size_t> lengths;
  bool segments;
  std::vector<int> errors;  // the offload sends' answers
  std::vector<std::pair<uint16_t, std::vector<size_t>>> offloaded;
  std::vector<size_t> one_by_one;  // lengths sent through sendmmsg, in order
  size_t handed_back;
  bool told_no_segments;
};

TEST(DatagramBatch, RunsOfOneSizeLeaveInOneOffloadSendAndARefusalFallsBackToSendmmsg) {
  const std::vector<size_t> five_and_short = {100, 100, 100, 100, 100, 40};
  const std::vector<OffloadCase> cases = {
      {"one size and a shorter last", five_and_short, true, {}, {{100, five_and_short}}, {}, 0, false},
      {"without the offload", five_and_short, false, {}, {}, five_and_short, 0, false},
      {"a path that refuses the offload", five_and_short, true, {EINVAL}, {}, five_and_short, 0, true},
      {"a route that cannot take it", five_and_short, true, {EIO}, {}, five_and_short, 0, true},
      {"a shorter one ends a run, the next run starts after it",
       {100, 100, 50, 100, 100, 100},
       true,
       {},
       {{100, {100, 100, 50}}, {100, {100, 100, 100}}},
       {},
       0,
       false},
      {"a longer one starts a run a shorter one ends; one left alone goes by sendmmsg",
       {100, 100, 100, 200, 30, 30},
       true,
       {},
       {{100, {100, 100, 100}}, {200, {200, 30}}},
       {30},
       0,
       false},
      {"a socket error takes the first datagram only",
       five_and_short,
       true,
       {ECONNREFUSED},
       {{100, {100, 100, 100, 100, 40}}},
       {},
       1,
       false},
      {"a full socket keeps everything", five_and_short, true, {EAGAIN}, {}, {}, 6, false},
      {"an empty datagram is never cut from a run", {100, 100, 0, 100, 100}, true, {},
       {{100, {100, 100}}, {100, {100, 100}}}, {0}, 0, false},
      {"at most 64 in one send", std::vector<size_t>(70, 10), true, {},
       {{10, std::vector<size_t>(64, 10)}, {10, std::vector<size_t>(6, 10)}}, {}, 0, false},
  };
  for (const OffloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    OffloadScript o;
    o.errors = c.errors;
    script = &s;
    offload = &o;
    vc::DatagramBatch batch(scripted_send, scripted_send_one);
    int owner = 0;
    for (size_t n : c.lengths) {
      std::string d(n, 'x');
      ASSERT_TRUE(batch.add(9, &owner, reinterpret_cast<const uint8_t*>(d.data()), d.size(), c.segments));
    }
    struct Seen {
      size_t handed = 0;
      bool no_segments = false;
    } seen;
    vc::DatagramBatch::Totals t = batch.send([](void* ctx, const vc::DatagramBatch::Unsent&) { ++static_cast<Seen*>(ctx)->handed; },
                                             &seen, [](void* ctx, void* who) {
                                               EXPECT_NE(who, nullptr);
                                               static_cast<Seen*>(ctx)->no_segments = true;
                                             });
    EXPECT_EQ(o.sends, c.offloaded);
    std::vector<size_t> singly;
    for (const auto& [fd, d] : s.taken) singly.push_back(d.size());
    EXPECT_EQ(singly, c.one_by_one);
    EXPECT_EQ(seen.handed, c.handed_back);
    EXPECT_EQ(seen.no_segments, c.told_no_segments);
    EXPECT_EQ(t.sent + t.held + t.refused, c.lengths.size());
    script = nullptr;
    offload = nullptr;
  }
}

TEST(DatagramBatch, ARealSocketReceivesOffloadedDatagramsOneByOne) {
  int rx = socket(AF_INET, SOCK_DGRAM, 0);
  int tx = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(rx, 0);
  ASSERT_GE(tx, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(connect(tx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  vc::DatagramBatch batch;
  std::vector<std::string> in;
  for (size_t i = 0; i < 12; ++i) in.push_back(std::string(i < 11 ? 1000 : 321, static_cast<char>('a' + i)));
  for (const auto& d : in)
    ASSERT_TRUE(batch.add(tx, nullptr, reinterpret_cast<const uint8_t*>(d.data()), d.size(), true));
  bool refused = false;
  vc::DatagramBatch::Totals t =
      batch.send(nullptr, &refused, [](void* ctx, void*) { *static_cast<bool*>(ctx) = true; });
  EXPECT_EQ(t.sent, in.size());
  EXPECT_FALSE(refused);
  char buffer[4096];
  for (const auto& d : in) {
    ssize_t n = recv(rx, buffer, sizeof buffer, 0);
    ASSERT_EQ(n, static_cast<ssize_t>(d.size()));
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), d);
  }
  close(tx);
  close(rx);
}

TEST(DatagramBatch, ARealSocketReceivesEveryDatagramWhole) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
  vc::DatagramBatch batch;
  std::vector<std::string> in;
  for (size_t i = 0; i < 40; ++i) in.push_back(std::string(1 + i * 37, static_cast<char>('A' + i % 26)));
  for (const auto& d : in) ASSERT_TRUE(batch.add(pair[0], nullptr, reinterpret_cast<const uint8_t*>(d.data()), d.size()));
  vc::DatagramBatch::Totals t = batch.send(nullptr, nullptr);
  EXPECT_EQ(t.sent, in.size());
  char buffer[4096];
  for (const auto& d : in) {
    ssize_t n = recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT);
    ASSERT_EQ(n, static_cast<ssize_t>(d.size()));
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), d);
  }
  EXPECT_LT(recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT), 0);
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
