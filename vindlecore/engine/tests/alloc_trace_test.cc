// The allocation tracer's tables and report, fed synthetic call sites.
#include "engine/alloc_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vc::alloc_trace::kKeyFrames;

std::vector<std::string> g_lines;
void collect(void*, int32_t, const char* text) { g_lines.push_back(text); }

uintptr_t site(uintptr_t n) { return 0x1000 + n; }

void add(uintptr_t block, uintptr_t at) {
  uintptr_t key[kKeyFrames] = {site(at)};
  vc::alloc_trace::record_block(block, 64, key);
}

class AllocTraceTest : public ::testing::Test {
 protected:
  void SetUp() override { g_lines.clear(); }
  void TearDown() override { vc_alloc_trace_stop(); }
};

TEST_F(AllocTraceTest, StoppedReportIsSilent) {
  add(0x10000, 1);
  vc_alloc_trace_report(5, collect, nullptr);
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(AllocTraceTest, ReportsLiveSitesMostFirst) {
  vc_alloc_trace_start(1, 4096);
  add(0x20000, 1);
  add(0x30000, 2);
  add(0x40000, 2);
  vc_alloc_trace_hook(VC_ALLOC_EVENT_DEALLOCATE, 0, 0x20000, 0, 0);
  vc_alloc_trace_hook(VC_ALLOC_EVENT_DEALLOCATE, 0, 0x20000, 0, 0);  // freed twice
  vc_alloc_trace_hook(VC_ALLOC_EVENT_DEALLOCATE, 0, 0x99990, 0, 0);  // never traced
  add(0x50000, 1);
  vc_alloc_trace_report(5, collect, nullptr);
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0].rfind("[MEM] live#1 2 blocks (2 ever) ", 0), 0u) << g_lines[0];
  EXPECT_EQ(g_lines[1].rfind("[MEM] live#2 1 blocks (2 ever) ", 0), 0u) << g_lines[1];
}

TEST_F(AllocTraceTest, CallSiteBeyondTheTableIsNotTraced) {
  vc_alloc_trace_start(1, 4096);
  for (uintptr_t i = 0; i < vc::alloc_trace::kCallSites; ++i) add(0x100000 + i * 16, i);
  EXPECT_EQ(vc::alloc_trace::live_blocks_total(), vc::alloc_trace::kCallSites);
  add(0x900000, 9999);
  EXPECT_EQ(vc::alloc_trace::live_blocks_total(), vc::alloc_trace::kCallSites);
  EXPECT_EQ(vc::alloc_trace::dropped(), 0u);
}

TEST_F(AllocTraceTest, FullProbeRunCountsDropped) {
  vc_alloc_trace_start(1, 4096);
  // Blocks 1 MiB apart with equal low bits share a slot, and so do their probes.
  uintptr_t base = 0x10000000;
  for (size_t i = 0; i < vc::alloc_trace::kProbes + 1; ++i) {
    uintptr_t block = base + ((i << 20) | (i << 4));  // (p >> 20) ^ (p >> 4) is the same for all
    add(block, 1);
  }
  EXPECT_EQ(vc::alloc_trace::dropped(), 1u);
  vc_alloc_trace_report(5, collect, nullptr);
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[1], "[MEM] alloc-trace dropped 1 (ptr table full)");
}

}  // namespace
