// The native layers over a ByteStream: a WebSocket upgrade and frames that
// arrive one byte per read, writes that the layer frames, and close, which
// completes a pending read with an error.

#include "layer_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <deque>

#include "transport/websocket.h"

namespace vc::alt {
namespace {

namespace asio = boost::asio;

// Delivers scripted chunks one read at a time, records writes, and holds a
// read open when the script is empty (until close, which fails it).
class ScriptedStream final : public ByteStream {
 public:
  ScriptedStream(asio::io_context& io, std::deque<std::string> chunks, std::string* written, bool* closed)
      : io_(io), chunks_(std::move(chunks)), written_(written), closed_(closed) {}
  void read_some(std::span<std::uint8_t> buf, ReadDone done) override {
    if (chunks_.empty()) {
      held_ = std::move(done);
      return;
    }
    std::string c = chunks_.front();
    chunks_.pop_front();
    std::size_t n = std::min(c.size(), buf.size());
    std::copy_n(c.begin(), n, buf.begin());
    if (n < c.size()) chunks_.push_front(c.substr(n));
    asio::post(io_, [done = std::move(done), n] { done(std::nullopt, n); });
  }
  void write_all(std::span<const std::uint8_t> data, WriteDone done) override {
    written_->append(data.begin(), data.end());
    asio::post(io_, [done = std::move(done)] { done(std::nullopt); });
  }
  void shutdown_write() override {}
  void close() override {
    *closed_ = true;
    if (held_) asio::post(io_, [done = std::move(held_)] { done(Error{"test", -1, "closed"}, 0); });
    held_ = nullptr;
  }
  asio::any_io_executor executor() override { return io_.get_executor(); }

 private:
  asio::io_context& io_;
  std::deque<std::string> chunks_;
  std::string* written_;
  bool* closed_;
  ReadDone held_;
};

std::deque<std::string> bytewise(const std::string& s) {
  std::deque<std::string> out;
  for (char c : s) out.emplace_back(1, c);
  return out;
}

TEST(LayerStream, WebSocketOverSingleByteReads) {
  asio::io_context io;
  std::string written;
  bool closed = false;
  std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"
      "\x82\x05hello";
  auto inner = std::make_unique<ScriptedStream>(io, bytewise(answer), &written, &closed);
  ByteStreamPtr stream;
  std::optional<Error> failure;
  layer_connect(
      std::move(inner), [](vc_stream_t* pipe) { return vc_ws_new(pipe, "cover.example", "/tunnel"); }, "WebSocket",
      [&](std::optional<Error> e, ByteStreamPtr s) {
        failure = e;
        stream = std::move(s);
      });
  io.run();
  io.restart();
  ASSERT_FALSE(failure) << failure->text;
  ASSERT_TRUE(stream);
  EXPECT_EQ(written.rfind("GET /tunnel HTTP/1.1\r\n", 0), 0u) << written;
  EXPECT_NE(written.find("Host: cover.example\r\n"), std::string::npos);

  Bytes buf(64);
  std::string got;
  std::function<void()> read = [&] {
    stream->read_some(buf, [&](std::optional<Error> e, std::size_t n) {
      if (e || n == 0) return;
      got.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      if (got.size() < 5) read();
    });
  };
  read();
  io.run();
  io.restart();
  EXPECT_EQ(got, "hello");

  // A write goes out as one masked binary frame: 2 header bytes, 4 of mask.
  std::size_t before = written.size();
  bool wrote = false;
  std::string text = "up";
  stream->write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                    [&](std::optional<Error> e) { wrote = !e; });
  io.run();
  io.restart();
  EXPECT_TRUE(wrote);
  ASSERT_EQ(written.size() - before, 2u + 4 + 2);
  EXPECT_EQ(static_cast<std::uint8_t>(written[before]), 0x82);
  EXPECT_EQ(static_cast<std::uint8_t>(written[before + 1]), 0x80 | 2);

  // A read that waits is completed with an error when the stream closes.
  std::optional<Error> pending;
  bool completed = false;
  stream->read_some(buf, [&](std::optional<Error> e, std::size_t) {
    completed = true;
    pending = e;
  });
  io.poll();
  io.restart();
  EXPECT_FALSE(completed);
  stream->close();
  io.run();
  EXPECT_TRUE(completed);
  EXPECT_TRUE(pending);
  EXPECT_TRUE(closed);
}

TEST(LayerStream, RefusedUpgradeFailsTheConnect) {
  asio::io_context io;
  std::string written;
  bool closed = false;
  auto inner = std::make_unique<ScriptedStream>(io, std::deque<std::string>{"HTTP/1.1 403 Forbidden\r\n\r\n"},
                                                &written, &closed);
  std::optional<Error> failure;
  bool called = false;
  layer_connect(
      std::move(inner), [](vc_stream_t* pipe) { return vc_ws_new(pipe, "", "/"); }, "WebSocket",
      [&](std::optional<Error> e, ByteStreamPtr) {
        called = true;
        failure = e;
      });
  io.run();
  ASSERT_TRUE(called);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->domain, "WebSocket");
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace vc::alt
