// The engine's copy of data into segments gives the bytes memcpy gives, at
// every alignment of either side and at the lengths where it changes its
// way of copying, and writes nothing outside the destination.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

extern "C" void* vindle_lwip_segment_copy(void* dst, const void* src, size_t len);

namespace {

TEST(LwipSegmentCopy, CopiesEveryByteAndNoMoreAtEveryAlignment) {
  std::mt19937 random(11);
  constexpr size_t kGuard = 80;
  std::vector<uint8_t> source(70000);
  for (auto& b : source) b = static_cast<uint8_t>(random());
  const size_t lengths[] = {0, 1, 63, 64, 65, 4095, 4096, 4097, 4159, 15960, 16000, 65535};
  const size_t offsets[] = {0, 1, 8, 15, 16, 31, 63};
  for (size_t len : lengths) {
    for (size_t to : offsets) {
      for (size_t from : {size_t{0}, size_t{3}, size_t{32}}) {
        std::vector<uint8_t> target(kGuard + 64 + len + kGuard, 0xa5);
        // The destination's place within a cache line is what decides the
        // copy's head; keep the buffer's own alignment out of it.
        uint8_t* base = target.data() + kGuard;
        base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
        uint8_t* dst = base + to;
        const uint8_t* src = source.data() + from;
        EXPECT_EQ(vindle_lwip_segment_copy(dst, src, len), dst);
        EXPECT_EQ(std::memcmp(dst, src, len), 0) << "length " << len << " to +" << to << " from +" << from;
        size_t before = static_cast<size_t>(dst - target.data());
        for (size_t i = 0; i < before; ++i) ASSERT_EQ(target[i], 0xa5) << "byte " << i << " before, length " << len;
        for (size_t i = before + len; i < target.size(); ++i)
          ASSERT_EQ(target[i], 0xa5) << "byte " << i - before - len << " after, length " << len << " to +" << to;
      }
    }
  }
}

}  // namespace
