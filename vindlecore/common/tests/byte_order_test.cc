#include "common/byte_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vc {
namespace {

// One value of each width against its bytes in both orders: every byte
// differs, so a swapped or shifted byte shows.
TEST(ByteOrder, LoadsAndStoresBothOrders) {
  const uint8_t bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  EXPECT_EQ(load_be16(bytes), 0x0123u);
  EXPECT_EQ(load_be32(bytes), 0x01234567u);
  EXPECT_EQ(load_be64(bytes), 0x0123456789abcdefull);
  EXPECT_EQ(load_le16(bytes), 0x2301u);
  EXPECT_EQ(load_le32(bytes), 0x67452301u);
  EXPECT_EQ(load_le64(bytes), 0xefcdab8967452301ull);

  struct Case {
    const char* name;
    void (*store)(uint8_t*);
    size_t width;
  };
  const Case cases[] = {
      {"be16", [](uint8_t* p) { store_be16(p, 0x0123); }, 2},
      {"be32", [](uint8_t* p) { store_be32(p, 0x01234567); }, 4},
      {"be64", [](uint8_t* p) { store_be64(p, 0x0123456789abcdefull); }, 8},
      {"le16", [](uint8_t* p) { store_le16(p, 0x2301); }, 2},
      {"le32", [](uint8_t* p) { store_le32(p, 0x67452301); }, 4},
      {"le64", [](uint8_t* p) { store_le64(p, 0xefcdab8967452301ull); }, 8},
  };
  for (const Case& c : cases) {
    uint8_t out[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0xee};
    c.store(out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + c.width), std::vector<uint8_t>(bytes, bytes + c.width)) << c.name;
    EXPECT_EQ(out[c.width], c.width == 8 ? 0xee : 0) << c.name << " wrote past its width";
  }

  std::vector<uint8_t> grown{0xff};
  append_be16(grown, 0x0123);
  append_be32(grown, 0x01234567);
  append_be64(grown, 0x0123456789abcdefull);
  EXPECT_EQ(grown, (std::vector<uint8_t>{0xff, 0x01, 0x23, 0x01, 0x23, 0x45, 0x67, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
                                         0xcd, 0xef}));
  std::string text = "x";
  append_be16(text, 0xab01);
  EXPECT_EQ(text, std::string("x\xab\x01", 3));
}

}  // namespace
}  // namespace vc
