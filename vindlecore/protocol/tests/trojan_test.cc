// The Trojan layer over an in-memory inner layer.
#include <gtest/gtest.h>

#include <string>

#include "testing/framed_peer.h"
#include "testing/memory_layer.h"
#include "protocol/trojan.h"

namespace {

using vc::testing::MemoryLayer;

// SHA-224 of "password", as the server expects it.
constexpr char kPasswordHash[] = "d63dc919e201d7bc4c825630d2cf25fdc93d4b2f0d46706d29038d01";

struct Fixture : vc::testing::LayerUnderTest {
  explicit Fixture(const char* host, uint16_t port, bool datagram) {
    layer = vc_trojan_new(inner->record(), "password");
    aim(&vc_trojan_set_target, host, port, datagram);
  }
};

TEST(Trojan, StartSendsExactlyTheHeaderWithLowerCaseHash) {
  Fixture f("example.com", 443, false);
  ASSERT_EQ(f.layer->start(f.layer), 0);
  std::string want = std::string(kPasswordHash) + "\r\n\x01\x03\x0b" "example.com\x01\xbb\r\n";
  EXPECT_EQ(f.inner->sent, want);
  const uint8_t more[] = {'h', 'i'};
  EXPECT_EQ(f.layer->write(f.layer, more, 2), 2);
  EXPECT_EQ(f.inner->sent, want + "hi");
}

TEST(Trojan, HeaderAndFirstPayloadGoTogetherForIPv6) {
  Fixture f("::1", 80, false);
  const uint8_t data[] = {'x'};
  ASSERT_EQ(f.layer->write(f.layer, data, 1), 1);
  std::string want = std::string(kPasswordHash) + "\r\n\x01\x04" + std::string(15, '\0') + "\x01" +
                     std::string("\x00\x50\r\nx", 5);
  EXPECT_EQ(f.inner->sent, want);
}

TEST(Trojan, PortZeroFailsTheFirstWrite) {
  Fixture f("127.0.0.1", 0, false);
  const uint8_t data[] = {'x'};
  EXPECT_EQ(f.layer->write(f.layer, data, 1), -6);
  EXPECT_TRUE(f.inner->sent.empty());
}

TEST(Trojan, WritesWaitWhileTheInnerLayerTakesNothing) {
  Fixture f("127.0.0.1", 9, false);
  f.inner->refuse_writes = true;
  const uint8_t data[] = {'a', 'b'};
  EXPECT_EQ(f.layer->write(f.layer, data, 2), 2);  // queued with the header
  EXPECT_GT(f.layer->flush(f.layer), 0);
  f.inner->refuse_writes = false;
  EXPECT_EQ(f.layer->flush(f.layer), 0);
  EXPECT_EQ(f.inner->sent.substr(f.inner->sent.size() - 2), "ab");
}

TEST(Trojan, UdpFramesEachDatagramAfterTheAssociateHeader) {
  Fixture f("10.0.0.2", 53, true);
  const uint8_t q[] = {1, 2, 3};
  ASSERT_EQ(f.layer->write(f.layer, q, 3), 3);
  ASSERT_EQ(f.layer->write(f.layer, q, 0), 0);
  std::string addr("\x01\x0a\x00\x00\x02\x00\x35", 7);
  std::string want = std::string(kPasswordHash) + "\r\n\x03" + addr + "\r\n" + addr + std::string("\x00\x03\r\n", 4) +
                     std::string("\x01\x02\x03", 3) + addr + std::string("\x00\x00\r\n", 4);
  EXPECT_EQ(f.inner->sent, want);
}

TEST(Trojan, UdpReadsOneDatagramPerCall) {
  Fixture f("10.0.0.2", 53, true);
  std::string addr("\x01\x0a\x00\x00\x02\x00\x35", 7);
  f.inner->incoming = addr + std::string("\x00\x02\r\nab", 6) + addr + std::string("\x00\x00\r\n", 4) +
                      std::string("\x03\x01z\x00\x35\x00\x01\r\nc", 10);
  uint8_t buf[64];
  ASSERT_EQ(f.layer->read(f.layer, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "ab");
  EXPECT_EQ(f.layer->read(f.layer, buf, sizeof buf), 0);  // the empty datagram
  ASSERT_EQ(f.layer->read(f.layer, buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], 'c');
  EXPECT_EQ(f.layer->read(f.layer, buf, sizeof buf), 0);  // nothing more yet
}

TEST(Trojan, BadUdpPacketsFailTheRead) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not CR LF before the payload", std::string("\x01\x0a\x00\x00\x02\x00\x35\x00\x01\r\rz", 12)},
      {"unknown address type", std::string("\x07\x0a\x00\x00\x02\x00\x35\x00\x01\r\nz", 12)},
  };
  for (const auto& c : cases) {
    Fixture f("10.0.0.2", 53, true);
    f.inner->incoming = c.bytes;
    uint8_t buf[64];
    EXPECT_EQ(f.layer->read(f.layer, buf, sizeof buf), -1) << c.name;
  }
}

TEST(Trojan, DatagramLargerThanTheCallersBufferFails) {
  Fixture f("10.0.0.2", 53, true);
  f.inner->incoming = std::string("\x01\x0a\x00\x00\x02\x00\x35\x00\x04\r\nabcd", 15);
  uint8_t buf[2];
  EXPECT_EQ(f.layer->read(f.layer, buf, sizeof buf), -1);
}

}  // namespace
