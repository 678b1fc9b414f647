// The byte-stream contract the engine's relay works on, and its Asio TCP form.
// Every operation of one stream, and every completion, runs on the stream's
// executor (a strand per connection): callers post there before calling.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "alt_types.h"

namespace vc::alt {

using ReadDone = std::function<void(std::optional<Error>, std::size_t)>;
using WriteDone = std::function<void(std::optional<Error>)>;
// Received bytes handed over where they lie: valid until release runs,
// which also lets the sender go on (a stream's receive window reopens).
struct HeldBytes {
  std::span<const std::uint8_t> bytes;
  std::function<void()> release;
};
using HeldReadDone = std::function<void(std::optional<Error>, HeldBytes)>;

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads at most buf.size() bytes; 0 bytes without an error is the end of
  // the stream. One read at a time; buf stays valid until done runs.
  virtual void read_some(std::span<std::uint8_t> buf, ReadDone done) = 0;
  // The same without a copy, for a stream that holds received bytes in
  // buffers of its own (reads_held); empty bytes without an error are the
  // end of the stream. Never called on other streams.
  virtual bool reads_held() const { return false; }
  virtual void read_held(HeldReadDone done) { done(Error{"Stream", -1, "No held reads"}, {}); }
  // Writes all of data (valid until done runs). One write at a time.
  virtual void write_all(std::span<const std::uint8_t> data, WriteDone done) = 0;
  // Sends FIN; reading goes on.
  virtual void shutdown_write() = 0;
  // Cancels pending operations (their completions see an error) and closes.
  virtual void close() = 0;
  virtual boost::asio::any_io_executor executor() = 0;
};

using ByteStreamPtr = std::unique_ptr<ByteStream>;

// A kernel TCP socket as a ByteStream; errors carry domain "TCP".
class SocketStream : public ByteStream {
 public:
  explicit SocketStream(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  void read_some(std::span<std::uint8_t> buf, ReadDone done) override;
  void write_all(std::span<const std::uint8_t> data, WriteDone done) override;
  void shutdown_write() override;
  void close() override;
  boost::asio::any_io_executor executor() override { return socket_.get_executor(); }
  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::ip::tcp::socket socket_;
};

// The error object for a system error code.
Error socket_error(const boost::system::error_code& ec);

}  // namespace vc::alt
