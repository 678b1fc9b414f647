// The VLESS layer over an in-memory inner layer.
#include <gtest/gtest.h>

#include <string>

#include "protocol/tests/aimed_layer.h"
#include "protocol/vless.h"
#include "testing/framed_peer.h"
#include "testing/memory_layer.h"
#include "testing/vision_frames.h"

namespace {

using vc::testing::aim_at;
using vc::testing::MemoryLayer;

constexpr char kId[] = "b831381d-6324-4d53-ad4f-8cda48b30811";
const std::string kIdBytes("\xb8\x31\x38\x1d\x63\x24\x4d\x53\xad\x4f\x8c\xda\x48\xb3\x08\x11", 16);

struct Fixture : vc::testing::LayerUnderTest {
  Fixture(const char* host, uint16_t port, bool datagram, const char* flow = nullptr) {
    layer = vc_vless_new(inner->record(), kId, flow);
    aim(&vc_vless_set_target, host, port, datagram);
  }
};

// What `rounds` reads of up to 64 bytes from the layer give (a read of 0 or
// an error adds nothing).
std::string read_rounds(vc_stream_t* layer, int rounds) {
  uint8_t buf[64];
  std::string got;
  for (int i = 0; i < rounds; ++i) {
    ssize_t n = layer->read(layer, buf, sizeof buf);
    if (n > 0) got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
  return got;
}

TEST(Vless, UserIdTextsWithAndWithoutHyphensAgreeAndMalformedOnesAreRefused) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {kId, true},
      {"b831381d63244d53ad4f8cda48b30811", true},
      {"B831381D-6324-4D53-AD4F-8CDA48B30811", true},
      {"b831381d-6324-4d53-ad4f-8cda48b308", false},     // short
      {"b831381d-6324-4d53-ad4f-8cda48b3081122", false},  // long
      {"b831381d-6324-4d53-ad4f-8cda48b3081z", false},    // not hexadecimal
      {"", false},
  };
  for (const auto& c : cases) {
    auto* inner = new MemoryLayer();
    vc_stream_t* s = vc_vless_new(inner->record(), c.text, nullptr);
    EXPECT_EQ(s != nullptr, c.ok) << c.text;
    if (s == nullptr) {
      inner->record()->close(inner->record());
      continue;
    }
    aim_at(s, &vc_vless_set_target, "1.2.3.4", 80);
    ASSERT_EQ(s->start(s), 0);
    EXPECT_EQ(inner->sent.substr(1, 16), kIdBytes) << c.text;
    s->close(s);
  }
}

TEST(Vless, TcpHeaderThenResponseHeaderSkipped) {
  Fixture f("example.com", 443, false);
  const uint8_t data[] = {'h', 'i'};
  ASSERT_EQ(f.layer->write(f.layer, data, 2), 2);
  EXPECT_EQ(f.inner->sent, std::string(1, '\0') + kIdBytes + std::string("\x00\x01\x01\xbb\x02\x0b", 6) +
                               "example.com" + "hi");
  f.inner->incoming = std::string("\x00\x02\xaa\xbbpayload", 11);
  f.inner->read_step = 3;  // the response header arrives in pieces
  EXPECT_EQ(read_rounds(f.layer, 10), "payload");
}

TEST(Vless, OtherFlowTextsGoInTheAddons) {
  Fixture f("1.2.3.4", 80, false, "custom");
  ASSERT_EQ(f.layer->start(f.layer), 0);
  EXPECT_EQ(f.inner->sent.substr(17, 9), std::string("\x08\x0a\x06", 3) + "custom");
}

TEST(Vless, MuxModeHeaderIsCommandThreeOnly) {
  auto* inner = new MemoryLayer();
  vc_stream_t* s = vc_vless_new(inner->record(), kId, nullptr);
  vc_vless_set_mux(s);
  ASSERT_EQ(s->start(s), 0);
  EXPECT_EQ(inner->sent, std::string(1, '\0') + kIdBytes + std::string("\x00\x03", 2));
  s->close(s);
}

TEST(Vless, BadResponseVersionFails) {
  Fixture f("1.2.3.4", 80, false);
  f.layer->start(f.layer);
  f.inner->incoming = std::string("\x01\x00", 2);
  uint8_t buf[8];
  EXPECT_EQ(f.layer->read(f.layer, buf, sizeof buf), -6);
}

TEST(Vless, HeaderWaitsForAnInnerLayerThatTakesNothing) {
  Fixture f("1.2.3.4", 80, false);
  f.inner->refuse_writes = true;
  EXPECT_EQ(f.layer->start(f.layer), 0);
  EXPECT_TRUE(f.inner->sent.empty());
  f.inner->refuse_writes = false;
  const uint8_t data[] = {'z'};
  EXPECT_EQ(f.layer->write(f.layer, data, 1), 1);
  EXPECT_EQ(f.inner->sent.size(), 1 + 16 + 1 + 1 + 2 + 1 + 4 + 1u);
}

TEST(Vless, UdpDatagramLengthsAtTheirLimits) {
  struct Case {
    size_t length;
    ssize_t result;
  } cases[] = {{0, -6}, {8190, 8190}, {8191, -6}};
  for (const auto& c : cases) {
    Fixture f("10.0.0.2", 53, true);
    ASSERT_EQ(f.layer->start(f.layer), 0);
    std::string frame{static_cast<char>(c.length >> 8), static_cast<char>(c.length & 0xff)};
    f.inner->incoming = std::string("\x00\x00", 2) + frame + std::string(c.length, 'd');
    std::vector<uint8_t> buf(9000);
    ssize_t n = 0;
    for (int i = 0; i < 10 && n == 0; ++i) n = f.layer->read(f.layer, buf.data(), buf.size());
    EXPECT_EQ(n, c.result) << c.length;
  }
}

TEST(Vless, UdpWritesFrameEachDatagram) {
  Fixture f("10.0.0.2", 53, true);
  const uint8_t q[] = {7, 8, 9};
  ASSERT_EQ(f.layer->write(f.layer, q, 3), 3);
  std::string header = std::string(1, '\0') + kIdBytes + std::string("\x00\x02\x00\x35\x01\x0a\x00\x00\x02", 9);
  EXPECT_EQ(f.inner->sent, header + std::string("\x00\x03\x07\x08\x09", 5));
}

}  // namespace

namespace {

TEST(Vless, VisionFramesArriveOneByteAtATimeAndTheInnerLayerClosesOnce) {
  int closes = 0;
  {
    Fixture f("example.com", 443, false, "xtls-rprx-vision");
    f.inner->close_count = &closes;
    const uint8_t hello[] = {'G', 'E', 'T'};
    ASSERT_EQ(f.layer->write(f.layer, hello, 3), 3);
    // The request names the flow; the first frame carries the id again.
    EXPECT_NE(f.inner->sent.find("xtls-rprx-vision"), std::string::npos);
    EXPECT_NE(f.inner->sent.find(kIdBytes + std::string("\x00\x00\x03", 3), 18), std::string::npos);
    f.inner->incoming = std::string("\x00\x00", 2) + vc::testing::vision_frame(kIdBytes, 0, "abc", 7) +
                        vc::testing::vision_frame("", 1, "def", 2) + "raw after";
    f.inner->read_step = 1;
    EXPECT_EQ(read_rounds(f.layer, 200), "abcdefraw after");
  }
  EXPECT_EQ(closes, 1);
}

TEST(Vless, VisionFramesWaitInTheQueueWhileTheInnerLayerTakesNothing) {
  Fixture f("example.com", 443, false, "xtls-rprx-vision");
  ASSERT_EQ(f.layer->start(f.layer), 0);
  size_t header = f.inner->sent.size();
  f.inner->refuse_writes = true;
  const uint8_t data[] = {'d', 'a', 't', 'a'};
  EXPECT_EQ(f.layer->write(f.layer, data, 4), 4);
  EXPECT_GT(f.layer->flush(f.layer), 0);
  EXPECT_EQ(f.inner->sent.size(), header);
  f.inner->refuse_writes = false;
  EXPECT_EQ(f.layer->flush(f.layer), 0);
  EXPECT_NE(f.inner->sent.find(kIdBytes + std::string("\x00\x00\x04", 3) + "\x00", header), std::string::npos);
}

TEST(Vless, VisionDirectCopyRefusedWithoutTlsOrRealityBelow) {
  vc::testing::CapturedLog log;
  Fixture f("example.com", 443, false, "xtls-rprx-vision");
  f.layer->start(f.layer);
  f.inner->incoming = std::string("\x00\x00", 2) + vc::testing::vision_frame(kIdBytes, 2, "x", 0) + "raw";
  uint8_t buf[64];
  ssize_t n = 0;
  std::string got;
  for (int i = 0; i < 5; ++i) {
    n = f.layer->read(f.layer, buf, sizeof buf);
    if (n < 0) break;
    got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "xraw");  // what the layer below had already decrypted
  EXPECT_EQ(n, VC_IO_REFUSED);
  EXPECT_TRUE(log.contains("[VLESS] error: direct copy needs TLS or REALITY right below"));
}

}  // namespace
