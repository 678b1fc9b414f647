// Mux.Cool sessions and their pool over an in-memory carrier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_layer.h"
#include "transport/mux.h"
#include "transport/mux_frame.h"

namespace {

using vc::testing::CapturedLog;
using vc::testing::MemoryLayer;
using vc::mux::buffered_for_testing;

uint64_t g_fake_now = 1000000;
uint64_t fake_now() { return g_fake_now; }

class Mux : public ::testing::Test {
 protected:
  // A sub-stream on a new session over carrier_.
  vc_stream_t* add() {
    carrier_ = new MemoryLayer();
    return vc::mux::add(&pool_, carrier_->record(), server_, 443, 2, "user");
  }
  static void target(vc_stream_t* sub, const char* host, uint16_t port) {
    vc_target_t t{};
    vc::make_target(host, port, false, t);
    vc_mux_set_target(sub, &t);
  }
  const char* server_ = "example.net";
  vc::mux::Pool pool_{&fake_now};
  MemoryLayer* carrier_ = nullptr;  // the last session's, owned by it
};

std::string frame(uint16_t id, uint8_t status, const std::string& data, size_t meta = 4) {
  std::string f{static_cast<char>(meta >> 8), static_cast<char>(meta & 0xff), static_cast<char>(id >> 8),
                static_cast<char>(id & 0xff), static_cast<char>(status), static_cast<char>(data.empty() ? 0 : 1)};
  f += std::string(meta - 4, '\0');
  if (!data.empty()) f += std::string{static_cast<char>(data.size() >> 8), static_cast<char>(data.size() & 0xff)} + data;
  return f;
}

TEST_F(Mux, FirstWriteIsNewFrameThenKeepFrames) {
  vc_stream_t* sub = add();
  target(sub, "example.com", 80);
  std::string data(20000, 'd');
  ASSERT_EQ(sub->write(sub, reinterpret_cast<const uint8_t*>(data.data()), data.size()), 20000);
  const std::string& s = carrier_->sent;
  std::string meta = std::string("\x00\x01\x01\x01\x01\x00\x50\x02\x0b", 9) + "example.com";
  ASSERT_EQ(s.substr(0, 2 + meta.size()), (std::string{0, static_cast<char>(meta.size())} + meta));
  size_t at = 2 + meta.size();
  EXPECT_EQ(s.substr(at, 2), std::string("\x20\x00", 2));
  at += 2 + 8192;
  EXPECT_EQ(s.substr(at, 8), std::string("\x00\x04\x00\x01\x02\x01\x20\x00", 8));
  at += 8 + 8192;
  EXPECT_EQ(s.substr(at, 8), std::string("\x00\x04\x00\x01\x02\x01\x0e\x20", 8));
  EXPECT_EQ(s.size(), at + 8 + 3616);
  carrier_->sent.clear();
  ASSERT_EQ(sub->write(sub, nullptr, 0), 0);
  EXPECT_EQ(carrier_->sent, std::string("\x00\x04\x00\x01\x02\x00", 6));
  sub->close(sub);
}

TEST_F(Mux, EmptyFirstWriteSendsNewWithoutData) {
  vc_stream_t* sub = add();
  target(sub, "1.2.3.4", 53);
  ASSERT_EQ(sub->write(sub, nullptr, 0), 0);
  EXPECT_EQ(carrier_->sent, std::string("\x00\x0c\x00\x01\x01\x00\x01\x00\x35\x01\x01\x02\x03\x04", 14));
  sub->close(sub);
}

TEST_F(Mux, FramesAreDeliveredToTheirSubStreams) {
  vc_stream_t* a = add();
  vc_stream_t* b = pool_.open(server_, 443, 2, "user");
  ASSERT_NE(b, nullptr);
  carrier_->incoming = frame(2, 2, "for-b") + frame(9, 2, "nobody") + frame(1, 2, "for-a") + frame(1, 3, "");
  uint8_t buf[64];
  ASSERT_EQ(a->read(a, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "for-a");
  EXPECT_EQ(a->read(a, buf, sizeof buf), -1);  // ended
  ASSERT_EQ(b->read(b, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "for-b");
  EXPECT_EQ(b->read(b, buf, sizeof buf), 0);
  a->close(a);
  b->close(b);
}

TEST_F(Mux, MetadataLengthLimits) {
  struct Case {
    size_t meta;
    bool ok;
  } cases[] = {{3, false}, {4, true}, {512, true}, {513, false}};
  for (const auto& c : cases) {
    CapturedLog log;
    vc_stream_t* sub = add();
    if (c.meta >= 4) carrier_->incoming = frame(1, 2, "x", c.meta);
    else carrier_->incoming = std::string("\x00\x03\x00\x01\x02\x00\x00", 7);
    uint8_t buf[8];
    EXPECT_EQ(sub->read(sub, buf, sizeof buf), c.ok ? 1 : -1) << c.meta;
    if (!c.ok) {
      EXPECT_TRUE(log.contains("[MuxCool] error: bad metalen"));
      EXPECT_FALSE(pool_.has(server_, 443, 2, "user")) << "a session with lost framing is not reused";
    }
    sub->close(sub);
    pool_.drop_idle();
  }
}

TEST_F(Mux, EightSubStreamsFillASession) {
  std::vector<vc_stream_t*> subs{add()};
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(pool_.has(server_, 443, 2, "user"));
    subs.push_back(pool_.open(server_, 443, 2, "user"));
    ASSERT_NE(subs.back(), nullptr);
  }
  EXPECT_FALSE(pool_.has(server_, 443, 2, "user"));
  EXPECT_FALSE(pool_.has(server_, 443, 1, "user"));  // another kind is another key
  for (auto* s : subs) s->close(s);
}

TEST_F(Mux, IdleSessionIsReusedUpToItsLimit) {
  vc_stream_t* sub = add();
  sub->close(sub);
  EXPECT_EQ(pool_.size(), 1u);
  g_fake_now += 25000;
  sub = pool_.open(server_, 443, 2, "user");
  ASSERT_NE(sub, nullptr);
  sub->close(sub);
  g_fake_now += 25001;
  EXPECT_EQ(pool_.open(server_, 443, 2, "user"), nullptr);
  EXPECT_EQ(pool_.size(), 0u);
}

TEST_F(Mux, DropIdleRetiresBusySessions) {
  vc_stream_t* busy = add();
  vc_stream_t* idle = vc::mux::add(&pool_, (new MemoryLayer())->record(), server_, 443, 2, "other");
  idle->close(idle);
  EXPECT_EQ(pool_.drop_idle(), 1u);
  EXPECT_FALSE(pool_.has(server_, 443, 2, "user"));
  busy->close(busy);
  EXPECT_EQ(pool_.size(), 0u);
}

TEST_F(Mux, IdsWrapToOneAndSkipIdsStillOpen) {
  vc_stream_t* first = add();  // id 1, stays open
  vc::mux::set_next_id_for_testing(first, 65535);
  vc_stream_t* last = pool_.open(server_, 443, 2, "user");
  vc_stream_t* wrapped = pool_.open(server_, 443, 2, "user");
  target(last, "1.2.3.4", 1);
  target(wrapped, "1.2.3.4", 1);
  carrier_->sent.clear();
  last->write(last, nullptr, 0);
  EXPECT_EQ(carrier_->sent.substr(2, 2), std::string("\xff\xff", 2));
  carrier_->sent.clear();
  wrapped->write(wrapped, nullptr, 0);
  EXPECT_EQ(carrier_->sent.substr(2, 2), std::string("\x00\x02", 2));  // 1 is still open
  for (auto* s : {first, last, wrapped}) s->close(s);
}

TEST_F(Mux, EndFrameOnlyAfterNewAndBeforeServersEnd) {
  vc_stream_t* silent = add();
  vc_stream_t* talker = pool_.open(server_, 443, 2, "user");
  target(talker, "1.2.3.4", 1);
  silent->close(silent);
  EXPECT_TRUE(carrier_->sent.empty());
  talker->write(talker, nullptr, 0);
  carrier_->sent.clear();
  talker->close(talker);
  EXPECT_EQ(carrier_->sent, std::string("\x00\x04\x00\x02\x03\x00", 6));
}

TEST_F(Mux, FullPoolFreesASessionWhoseLastSubStreamCloses) {
  for (int i = 0; i < 8; ++i) {
    vc_stream_t* s = vc::mux::add(&pool_, (new MemoryLayer())->record(), server_, 443, 2, std::to_string(i).c_str());
    if (i < 7) s->close(s);
    else {
      EXPECT_EQ(pool_.size(), 8u);
      s->close(s);
    }
  }
  EXPECT_EQ(pool_.size(), 7u);
}

TEST_F(Mux, ASubStreamWhoseReaderLagsHoldsTheCarrierAndLosesNothing) {
  vc_stream_t* lagging = add();  // id 1: its reader takes nothing for now
  vc_stream_t* busy = pool_.open(server_, 443, 2, "user");  // id 2
  ASSERT_NE(busy, nullptr);
  std::string expected;
  for (int i = 0; i < 128; ++i) {
    std::string chunk(8000, static_cast<char>('a' + i % 26));
    chunk[0] = static_cast<char>(i);
    expected += chunk;
    carrier_->incoming += frame(1, 2, chunk);
  }
  carrier_->incoming += frame(2, 2, "late");
  // The busy reader drives the session over and over while the lagging one
  // does not read: what the lagging one holds stays near its mark (plus at
  // most one receive buffer), the rest waits in the carrier.
  uint8_t small[64];
  for (int i = 0; i < 200; ++i) EXPECT_GE(busy->read(busy, small, sizeof small), 0);
  EXPECT_LE(buffered_for_testing(lagging), 262144u + 69631u);
  EXPECT_GT(carrier_->incoming.size(), 500000u);
  // Once the lagging reader reads, everything arrives intact and in order,
  // and the busy sub-stream's frame behind it too.
  std::string got;
  std::vector<uint8_t> buf(65536);
  while (got.size() < expected.size()) {
    ssize_t n = lagging->read(lagging, buf.data(), buf.size());
    ASSERT_GT(n, 0) << "after " << got.size() << " bytes";
    got.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
  }
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(buffered_for_testing(lagging), 0u);
  ASSERT_EQ(busy->read(busy, small, sizeof small), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small), 4), "late");
  lagging->close(lagging);
  busy->close(busy);
}

TEST_F(Mux, WritesWaitWhileTheCarrierTakesNothing) {
  vc_stream_t* sub = add();
  target(sub, "1.2.3.4", 80);
  carrier_->refuse_writes = true;
  std::string data(16384, 'w');
  size_t accepted = 0;
  ssize_t n;
  while ((n = sub->write(sub, reinterpret_cast<const uint8_t*>(data.data()), data.size())) > 0)
    accepted += static_cast<size_t>(n);
  EXPECT_EQ(n, 0) << "a full queue answers 0, it does not fail the session";
  EXPECT_GT(accepted, 0u);
  EXPECT_TRUE(pool_.has(server_, 443, 2, "user"));
  carrier_->refuse_writes = false;
  EXPECT_EQ(sub->flush(sub), 0);
  // The New frame with the first 8192 bytes, then Keep frames of 8192.
  size_t frames = (accepted + 8191) / 8192;
  EXPECT_EQ(carrier_->sent.size(), accepted + 2 + 12 + 2 + (frames - 1) * 8);
  sub->close(sub);
}

TEST(MuxFrame, WrittenFramesReadBackAndEveryShortInputWaits) {
  vc_target_t t{};
  vc::make_target("example.com", 443, false, t);
  const uint8_t data[] = {'a', 'b', 'c'};
  struct Row {
    const char* name;
    std::vector<uint8_t> wire;
    uint8_t status;
    size_t data_len;
  };
  std::vector<Row> rows;
  {
    std::vector<uint8_t> w;
    ASSERT_TRUE(vc::mux::put_new(w, 7, t, data, sizeof data));
    rows.push_back({"New with data", w, vc::mux::kStatusNew, 3});
  }
  {
    std::vector<uint8_t> w;
    ASSERT_TRUE(vc::mux::put_new(w, 7, t, nullptr, 0));
    rows.push_back({"New without data", w, vc::mux::kStatusNew, 0});
  }
  {
    std::vector<uint8_t> w;
    vc::mux::put_keep(w, 7, data, sizeof data);
    rows.push_back({"Keep with data", w, vc::mux::kStatusKeep, 3});
  }
  {
    std::vector<uint8_t> w;
    vc::mux::put_end(w, 7);
    rows.push_back({"End", w, vc::mux::kStatusEnd, 0});
  }
  for (const Row& r : rows) {
    vc::mux::Frame f;
    ASSERT_EQ(vc::mux::parse_frame(r.wire.data(), r.wire.size(), f), vc::mux::Parse::frame) << r.name;
    EXPECT_EQ(f.id, 7) << r.name;
    EXPECT_EQ(f.status, r.status) << r.name;
    EXPECT_EQ(f.size, r.wire.size()) << r.name;
    EXPECT_EQ(f.data_len, r.data_len) << r.name;
    for (size_t cut = 0; cut < r.wire.size(); ++cut)
      EXPECT_EQ(vc::mux::parse_frame(r.wire.data(), cut, f), vc::mux::Parse::more) << r.name << " cut at " << cut;
  }
  vc_target_t unsendable{};
  unsendable.addr_type = VC_ADDR_DOMAIN;  // an empty name
  std::vector<uint8_t> w;
  EXPECT_FALSE(vc::mux::put_new(w, 1, unsendable, nullptr, 0));
}

}  // namespace
