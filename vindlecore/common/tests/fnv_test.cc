#include "common/fnv.h"

#include <gtest/gtest.h>

namespace vc {
namespace {

// The reference implementation's published values.
TEST(Fnv1a32, ReferenceVectors) {
  struct Vector {
    const char* text;
    uint32_t hash;
  };
  const Vector vectors[] = {
      {"", 0x811c9dc5u},
      {"a", 0xe40c292cu},
      {"foobar", 0xbf9cf968u},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(fnv1a32(v.text), v.hash) << '"' << v.text << '"';
    std::string_view s(v.text);
    EXPECT_EQ(fnv1a32(reinterpret_cast<const uint8_t*>(s.data()), s.size()), v.hash) << '"' << v.text << '"';
  }
  // Bytes above 0x7f count as unsigned in both forms.
  const uint8_t high[] = {0xff, 0x80};
  EXPECT_EQ(fnv1a32(std::string_view("\xff\x80", 2)), fnv1a32(high, 2));
}

}  // namespace
}  // namespace vc
