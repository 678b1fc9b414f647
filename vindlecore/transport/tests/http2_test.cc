// The HTTP/2 transport over an in-memory inner layer, against an nghttp2
// server session played by the test: the request head, the body both ways,
// the end of sending, an error answer, and options a header cannot carry.
#include "transport/http2.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <map>
#include <set>
#include <string>

#include "testing/memory_layer.h"

namespace {

using vc::testing::CapturedLog;
using vc::testing::MemoryLayer;

// The server end: reads what the layer sent, answers into its incoming bytes.
struct Server {
  explicit Server(MemoryLayer* link) : link(link) {
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_send_callback(cb, [](nghttp2_session*, const uint8_t* d, size_t n, int,
                                                       void* u) -> ssize_t {
      static_cast<Server*>(u)->link->incoming.append(reinterpret_cast<const char*>(d), n);
      return static_cast<ssize_t>(n);
    });
    nghttp2_session_callbacks_set_on_header_callback(
        cb, [](nghttp2_session*, const nghttp2_frame* f, const uint8_t* name, size_t nl, const uint8_t* value,
               size_t vl, uint8_t, void* u) -> int {
          auto* s = static_cast<Server*>(u);
          s->stream = f->hd.stream_id;
          s->head[std::string(reinterpret_cast<const char*>(name), nl)] =
              std::string(reinterpret_cast<const char*>(value), vl);
          return 0;
        });
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        cb, [](nghttp2_session*, uint8_t, int32_t, const uint8_t* d, size_t n, void* u) -> int {
          static_cast<Server*>(u)->body.append(reinterpret_cast<const char*>(d), n);
          return 0;
        });
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, [](nghttp2_session*, const nghttp2_frame* f,
                                                                void* u) -> int {
      if ((f->hd.type == NGHTTP2_DATA || f->hd.type == NGHTTP2_HEADERS) && (f->hd.flags & NGHTTP2_FLAG_END_STREAM))
        static_cast<Server*>(u)->ended = true;
      return 0;
    });
    nghttp2_session_server_new(&h2, cb, this);
    nghttp2_session_callbacks_del(cb);
    nghttp2_submit_settings(h2, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~Server() { nghttp2_session_del(h2); }

  // Takes what the layer sent so far and sends what is queued.
  void turn() {
    std::string sent;
    sent.swap(link->sent);
    ASSERT_GE(nghttp2_session_mem_recv(h2, reinterpret_cast<const uint8_t*>(sent.data()), sent.size()), 0);
    ASSERT_EQ(nghttp2_session_send(h2), 0);
  }
  void answer(const char* status, std::string payload) {
    out = std::move(payload);
    nghttp2_nv nv[] = {{reinterpret_cast<uint8_t*>(const_cast<char*>(":status")),
                        reinterpret_cast<uint8_t*>(const_cast<char*>(status)), 7, strlen(status),
                        NGHTTP2_NV_FLAG_NONE}};
    nghttp2_data_provider provider{};
    provider.source.ptr = this;
    provider.read_callback = [](nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t*,
                                nghttp2_data_source* source, void*) -> ssize_t {
      auto* s = static_cast<Server*>(source->ptr);
      if (s->out.empty()) return NGHTTP2_ERR_DEFERRED;
      size_t n = std::min(length, s->out.size());
      memcpy(buf, s->out.data(), n);
      s->out.erase(0, n);
      return static_cast<ssize_t>(n);
    };
    ASSERT_EQ(nghttp2_submit_response(h2, stream, nv, 1, &provider), 0);
    turn();
  }

  MemoryLayer* link;
  nghttp2_session* h2 = nullptr;
  int32_t stream = -1;
  std::map<std::string, std::string> head;
  std::string body;
  std::string out;
  bool ended = false;
};

// Reads as an owner woken while the inner layer has bytes does.
std::string read_all(vc_stream_t* s, const MemoryLayer* link) {
  std::string got;
  uint8_t buf[4096];
  for (int i = 0; i < 10000; ++i) {
    ssize_t n = s->read(s, buf, sizeof buf);
    if (n > 0) got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    if (n < 0 || (n == 0 && link->incoming.empty())) break;
  }
  return got;
}

TEST(Http2Transport, OneRequestCarriesBothDirections) {
  auto* link = new MemoryLayer();
  int closes = 0;
  link->close_count = &closes;
  vc_http2_options_t options{"a.example.com, b.example.com", "tunnel", nullptr};
  vc_stream_t* s = vc_http2_new(link->record(), &options);
  ASSERT_NE(s, nullptr);
  Server server(link);

  ASSERT_EQ(s->write(s, reinterpret_cast<const uint8_t*>("hello"), 5), 5);
  server.turn();
  EXPECT_EQ(server.head[":method"], "PUT");
  EXPECT_EQ(server.head[":path"], "/tunnel");
  EXPECT_EQ(server.head[":scheme"], "https");
  EXPECT_TRUE(std::set<std::string>({"a.example.com", "b.example.com"}).count(server.head[":authority"]))
      << server.head[":authority"];
  EXPECT_EQ(server.body, "hello");
  EXPECT_FALSE(server.ended);

  // Nothing is handed up before the answer; then its body, byte for byte,
  // however the inner layer splits it.
  EXPECT_EQ(read_all(s, link), "");
  link->read_step = 1;
  server.answer("200", "world");
  EXPECT_EQ(read_all(s, link), "world");

  // More than the windows and the output buffer hold: taken as the server
  // reads, never more than fits.
  std::string big(300000, 'x');
  size_t taken = 0;
  link->read_step = static_cast<size_t>(-1);
  for (int i = 0; i < 200 && server.body.size() < 5 + big.size(); ++i) {
    ssize_t n = s->write(s, reinterpret_cast<const uint8_t*>(big.data() + taken), big.size() - taken);
    ASSERT_GE(n, 0);
    taken += static_cast<size_t>(n);
    server.turn();
    s->poll(s);
  }
  EXPECT_EQ(taken, big.size());
  EXPECT_EQ(server.body.size(), 5 + big.size());

  s->shutdown_write(s);
  server.turn();
  EXPECT_TRUE(server.ended);
  s->close(s);
  EXPECT_EQ(closes, 1);
}

TEST(Http2Transport, AnErrorAnswerHandsNothingUp) {
  CapturedLog log;
  auto* link = new MemoryLayer();
  vc_http2_options_t options{"", "", "POST"};
  vc_stream_t* s = vc_http2_new(link->record(), &options);
  ASSERT_NE(s, nullptr);
  Server server(link);
  ASSERT_EQ(s->write(s, reinterpret_cast<const uint8_t*>("x"), 1), 1);
  server.turn();
  EXPECT_EQ(server.head[":method"], "POST");
  EXPECT_EQ(server.head[":path"], "/");
  EXPECT_EQ(server.head[":authority"], "localhost");
  server.answer("404", "<html>not here</html>");
  uint8_t buf[64];
  ssize_t n = 0;
  for (int i = 0; i < 4 && n == 0; ++i) n = s->read(s, buf, sizeof buf);
  EXPECT_LT(n, 0);
  EXPECT_TRUE(log.contains("the server answered 404"));
  s->close(s);
}

TEST(Http2Transport, OptionsAHeaderCannotCarryAreRefused) {
  const vc_http2_options_t cases[] = {
      {"a.example.com\r\nx: y", "/", nullptr},
      {"a.example.com, b example", "/", nullptr},
      {"a.example.com", "/a b", nullptr},
      {"a.example.com", "/", "PU\nT"},
  };
  for (const auto& o : cases) {
    MemoryLayer inner;
    EXPECT_EQ(vc_http2_new(inner.record(), &o), nullptr) << o.hosts << " " << o.path;
  }
}

}  // namespace
