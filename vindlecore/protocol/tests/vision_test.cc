// The Vision framing state: uplink frames, downlink frames and the TLS filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/vision.h"
#include "stream/stream.h"
#include "testing/memory_layer.h"
#include "testing/vision_frames.h"

namespace {

const uint8_t kId[16] = {0xb8, 0x31, 0x38, 0x1d, 0x63, 0x24, 0x4d, 0x53,
                         0xad, 0x4f, 0x8c, 0xda, 0x48, 0xb3, 0x08, 0x11};

struct Collected {
  std::vector<std::string> calls;
};
ssize_t collect(void* ctx, const uint8_t* b, size_t n) {
  static_cast<Collected*>(ctx)->calls.emplace_back(reinterpret_cast<const char*>(b), n);
  return static_cast<ssize_t>(n);
}

struct Frame {
  int command;
  std::string content;
  size_t padding;
};
// Parses written frames (the id prefix skipped when present).
std::vector<Frame> parse(const std::vector<std::string>& calls, bool first_has_id = true) {
  std::vector<Frame> out;
  for (size_t i = 0; i < calls.size(); ++i) {
    std::string c = calls[i];
    if (i == 0 && first_has_id) {
      EXPECT_EQ(c.substr(0, 16), std::string(reinterpret_cast<const char*>(kId), 16));
      c = c.substr(16);
    }
    if (c.size() < 5) {
      out.push_back({-1, c, 0});
      continue;
    }
    size_t clen = (static_cast<uint8_t>(c[1]) << 8) | static_cast<uint8_t>(c[2]);
    size_t plen = (static_cast<uint8_t>(c[3]) << 8) | static_cast<uint8_t>(c[4]);
    if (c.size() != 5 + clen + plen) {
      out.push_back({-1, c, 0});  // an unframed write
      continue;
    }
    out.push_back({static_cast<uint8_t>(c[0]), c.substr(5, clen), plen});
  }
  return out;
}

std::string record(uint8_t type, size_t body_len, char fill = 'x') {
  std::string r = {static_cast<char>(type), 3, 3, static_cast<char>(body_len >> 8), static_cast<char>(body_len & 0xff)};
  return r + std::string(body_len, fill);
}

// A ServerHello record selecting `suite`, with or without TLS 1.3's supported_versions.
std::string server_hello(uint16_t suite, bool tls13 = true) {
  std::string body;
  body += std::string("\x03\x03", 2) + std::string(32, 'r');
  body += '\x20' + std::string(32, 's');
  body += static_cast<char>(suite >> 8);
  body += static_cast<char>(suite & 0xff);
  body += '\0';
  std::string ext = tls13 ? std::string("\x00\x2b\x00\x02\x03\x04", 6) : std::string("\xff\x01\x00\x01\x00", 5);
  ext += std::string("\x00\x33\x00\x24\x00\x1d\x00\x20", 8) + std::string(32, 'k');
  body += static_cast<char>(ext.size() >> 8);
  body += static_cast<char>(ext.size() & 0xff);
  body += ext;
  std::string hs = {2, 0, static_cast<char>(body.size() >> 8), static_cast<char>(body.size() & 0xff)};
  hs += body;
  return std::string("\x16\x03\x03", 3) + static_cast<char>(hs.size() >> 8) + static_cast<char>(hs.size() & 0xff) + hs;
}

// Downlink bytes as the server frames them.
std::string down_frame(int command, const std::string& content, size_t padding, bool with_id) {
  return vc::testing::vision_frame(with_id ? std::string(reinterpret_cast<const char*>(kId), 16) : "", command, content,
                                   padding);
}

struct State {
  State() : v(vc_vision_new(kId)) {}
  ~State() { vc_vision_free(v); }
  ssize_t up(const std::string& s) {
    return vc_vision_pad(v, reinterpret_cast<const uint8_t*>(s.data()), s.size(), &collect, &sent);
  }
  ssize_t down(const std::string& s) {
    return vc_vision_unpad(v, reinterpret_cast<const uint8_t*>(s.data()), s.size(), &collect, &received);
  }
  std::string received_text() const {
    std::string all;
    for (const auto& c : received.calls) all += c;
    return all;
  }
  vc_vision_t* v;
  Collected sent, received;
};

TEST(Vision, FirstUplinkFrameCarriesTheIdAndPaddingFollowsTheContentSize) {
  struct Case {
    const char* name;
    size_t content;
    size_t min_padding, max_padding;
  } cases[] = {
      {"899 bytes on a TLS connection", 899, 1, 500},
      {"900 bytes get no padding", 900, 0, 0},
      {"5 bytes", 5, 895, 1394},
  };
  for (const auto& c : cases) {
    State s;
    ASSERT_EQ(s.down(down_frame(0, server_hello(0x1301), 0, true)),
              static_cast<ssize_t>(server_hello(0x1301).size() + 21));
    std::string hs = c.content >= 6 ? record(22, c.content - 5) : std::string(c.content, 'h');
    ASSERT_EQ(s.up(hs), static_cast<ssize_t>(hs.size())) << c.name;
    auto frames = parse(s.sent.calls);
    ASSERT_EQ(frames.size(), 1u) << c.name;
    EXPECT_EQ(frames[0].command, 0) << c.name;
    EXPECT_EQ(frames[0].content, hs) << c.name;
    EXPECT_GE(frames[0].padding, c.min_padding) << c.name;
    EXPECT_LE(frames[0].padding, c.max_padding) << c.name;
    // Later frames have no id prefix.
    s.sent.calls.clear();
    s.up(record(22, 10));
    EXPECT_NE(s.sent.calls[0].substr(0, 16), std::string(reinterpret_cast<const char*>(kId), 16)) << c.name;
  }
}

TEST(Vision, CipherSuiteOfTheServerHelloDecidesDirectCopy) {
  struct Case {
    const char* name;
    uint16_t suite;
    bool tls13;
    int command;
  } cases[] = {
      {"TLS 1.3 AES-128-GCM", 0x1301, true, 2},
      {"TLS 1.3 ChaCha20", 0x1303, true, 2},
      {"TLS 1.3 CCM_8", 0x1305, true, 1},
      {"TLS 1.2", 0xc02f, false, 1},
  };
  for (const auto& c : cases) {
    State s;
    s.up(std::string("\x16\x03\x01\x00\x05hello", 10));  // the application's ClientHello
    std::string sh = server_hello(c.suite, c.tls13);
    ASSERT_GT(s.down(down_frame(0, sh + record(20, 1), 10, true)), 0) << c.name;
    ASSERT_GT(s.down(down_frame(c.command, record(23, 40), 3, false)), 0) << c.name;
    EXPECT_EQ(s.received_text(), sh + record(20, 1) + record(23, 40)) << c.name;
    EXPECT_EQ(vc_vision_downlink_direct(s.v), c.command == 2) << c.name;
    s.sent.calls.clear();
    std::string app = record(23, 100) + record(23, 50);
    ASSERT_EQ(s.up(app), static_cast<ssize_t>(app.size())) << c.name;
    auto frames = parse(s.sent.calls, false);
    ASSERT_EQ(frames.size(), 1u) << c.name;
    EXPECT_EQ(frames[0].command, c.command) << c.name;
    EXPECT_EQ(frames[0].content, app) << c.name;
    EXPECT_EQ(vc_vision_uplink_direct(s.v), c.command == 2) << c.name;
    // Then bytes pass unframed.
    s.sent.calls.clear();
    ASSERT_EQ(s.up("after"), 5) << c.name;
    EXPECT_EQ(s.sent.calls, std::vector<std::string>{"after"}) << c.name;
  }
}

TEST(Vision, PlainPayloadEndsPaddingWithCommandOneWhenTheFilterBudgetRunsOut) {
  State s;
  std::vector<int> commands;
  for (int i = 0; i < 8 && !vc_vision_uplink_raw(s.v); ++i) {
    s.sent.calls.clear();
    s.up("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    commands.push_back(parse(s.sent.calls, i == 0)[0].command);
  }
  EXPECT_EQ(commands, (std::vector<int>{0, 0, 0, 0, 0, 0, 1}));
  EXPECT_FALSE(vc_vision_uplink_direct(s.v));
}

TEST(Vision, LongWritesAreCutAtTheLastApplicationRecordOrInto4096ByteFrames) {
  struct Case {
    const char* name;
    size_t marker;  // where 17 03 03 starts, or 0 for none
    size_t first_content;
  } cases[] = {
      {"cut at the last record start", 5000, 5000},
      {"record start beyond the window", 9000, 4096},
      {"no record start", 0, 4096},
  };
  for (const auto& c : cases) {
    State s;
    std::string data(20000, 'a');
    if (c.marker != 0) data.replace(c.marker, 3, "\x17\x03\x03");
    ASSERT_EQ(s.up(data), 20000) << c.name;
    auto frames = parse(s.sent.calls);
    ASSERT_GE(frames.size(), 2u) << c.name;
    EXPECT_EQ(frames[0].content.size(), c.first_content) << c.name;
    std::string joined;
    for (const auto& f : frames) joined += f.command >= 0 ? f.content : f.content;
    EXPECT_EQ(joined, data) << c.name;
  }
}

TEST(Vision, DownlinkFramesAcrossCallsAndRefusedOnes) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    ssize_t last_result;
    std::string delivered;
  } cases[] = {
      {"id split over two calls",
       {std::string(reinterpret_cast<const char*>(kId), 7),
        std::string(reinterpret_cast<const char*>(kId) + 7, 9) + down_frame(0, "abc", 4, false).substr(0)},
       static_cast<ssize_t>(9 + 12),
       "abc"},
      {"header split over three calls",
       {std::string(reinterpret_cast<const char*>(kId), 16) + "\x01", std::string("\x00\x02", 2),
        std::string("\x00\x01xyP", 5) + "rest"},
       9,
       "xyrest"},
      {"foreign id", {std::string(16, 'z')}, VC_IO_REFUSED, ""},
      {"command 3", {down_frame(3, "abc", 0, true)}, VC_IO_REFUSED, ""},
  };
  for (const auto& c : cases) {
    State s;
    ssize_t r = 0;
    for (const auto& p : c.pieces) r = s.down(p);
    EXPECT_EQ(r, c.last_result) << c.name;
    EXPECT_EQ(s.received_text(), c.delivered) << c.name;
  }
}

TEST(Vision, SupportedVersionsSplitAcrossServerHelloPiecesIsFound) {
  std::string sh = server_hello(0x1302);
  size_t at = sh.find(std::string("\x00\x2b\x00\x02\x03\x04", 6));
  ASSERT_NE(at, std::string::npos);
  State s;
  std::string frame = down_frame(0, sh, 0, true);
  size_t cut = 16 + 5 + at + 3;  // inside the pattern
  s.down(frame.substr(0, cut));
  s.down(frame.substr(cut));
  s.down(down_frame(2, record(23, 8), 0, false));
  EXPECT_TRUE(vc_vision_downlink_direct(s.v));
  s.up(record(23, 20));
  EXPECT_TRUE(vc_vision_uplink_direct(s.v));
}

}  // namespace
