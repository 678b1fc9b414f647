// The C-boundary constructor: who owns the inner layer after success and
// after each kind of failure.
#include <gtest/gtest.h>

#include "stream/stream.h"
#include "testing/memory_layer.h"

namespace {

using vc::StreamPtr;
using vc::testing::MemoryLayer;

// Takes inner by reference, only when `take` is set.
struct ByReference final : vc::LayerBase<ByReference> {
  ByReference(StreamPtr& inner, bool take) {
    if (take) inner_ = std::move(inner);
    bind_optional();
  }
  ssize_t read(uint8_t*, size_t) { return 0; }
  ssize_t write(const uint8_t*, size_t n) { return static_cast<ssize_t>(n); }
  StreamPtr inner_;
};

// Takes inner by value and may refuse in init().
struct ByValue final : vc::LayerBase<ByValue> {
  ByValue(StreamPtr inner, bool accept) : inner_(std::move(inner)), accept_(accept) { bind_optional(); }
  bool init() { return accept_; }
  StreamPtr detach() { return std::move(inner_); }
  ssize_t read(uint8_t*, size_t) { return 0; }
  ssize_t write(const uint8_t*, size_t n) { return static_cast<ssize_t>(n); }
  StreamPtr inner_;
  bool accept_;
};

TEST(NewLayer, InnerBelongsToTheLayerOnlyWhenItIsMade) {
  struct Case {
    const char* name;
    vc_stream_t* (*make)(vc_stream_t* inner);
    bool made;
  };
  const Case cases[] = {
      {"by reference", [](vc_stream_t* in) { return vc::new_layer<ByReference>(in, true); }, true},
      {"by value", [](vc_stream_t* in) { return vc::new_layer<ByValue>(in, true); }, true},
      {"init refuses", [](vc_stream_t* in) { return vc::new_layer<ByValue>(in, false); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int closes = 0;
    auto* inner = new MemoryLayer();
    inner->close_count = &closes;
    vc_stream_t* layer = c.make(inner->record());
    ASSERT_EQ(layer != nullptr, c.made);
    EXPECT_EQ(closes, 0);
    if (layer != nullptr) {
      layer->close(layer);  // closes inner with it
    } else {
      inner->record()->close(inner->record());  // still the caller's
    }
    EXPECT_EQ(closes, 1);
  }
  EXPECT_EQ(vc::new_layer<ByValue>(nullptr, true), nullptr);
}

}  // namespace
