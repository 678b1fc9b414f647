// lwIP's checksum routine of the engine's build agrees with the engine's own
// Internet checksum (vc::inet_checksum, big-endian words) at every start
// alignment and length, including the odd ones.
#include <arpa/inet.h>

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tun/tun_io.h"

extern "C" unsigned short vindle_lwip_chksum(const void* dataptr, int len);

namespace {

// The routine sums words in memory order without inverting; the engine's
// checksum is the inverted sum of big-endian words.
uint16_t as_internet_checksum(const uint8_t* data, int len) {
  return static_cast<uint16_t>(~ntohs(vindle_lwip_chksum(data, len)));
}

TEST(LwipChecksum, AgreesWithTheInternetChecksumAtEveryAlignment) {
  std::mt19937 random(7);
  std::vector<uint8_t> buffer(9100);
  for (auto& b : buffer) b = static_cast<uint8_t>(random());
  for (int offset = 0; offset < 8; ++offset) {
    for (int len : {0, 1, 2, 3, 7, 8, 9, 31, 32, 33, 63, 64, 65, 1459, 1460, 8959, 8960, 9000}) {
      const uint8_t* p = buffer.data() + offset;
      EXPECT_EQ(as_internet_checksum(p, len), vc::inet_checksum(p, static_cast<size_t>(len)))
          << "offset " << offset << " length " << len;
    }
  }
}

TEST(LwipChecksum, CarriesOutOfEveryWord) {
  // All ones: every addition carries; the sum of ones stays ones.
  std::vector<uint8_t> ones(4096, 0xff);
  for (int len : {2, 8, 4096}) EXPECT_EQ(vindle_lwip_chksum(ones.data(), len), 0xffff) << len;
  std::vector<uint8_t> zeros(64, 0);
  EXPECT_EQ(vindle_lwip_chksum(zeros.data(), 64), 0);
}

}  // namespace
