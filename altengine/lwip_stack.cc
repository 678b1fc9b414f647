#include "lwip_stack.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>

#include "LwIP/tcp.h"
#include "LwIP/udp.h"

namespace vc::alt {

namespace asio = boost::asio;

namespace {

Error lwip_error(lwip::LwIPError e) { return Error{"LwIP", static_cast<int>(e), lwip::lwipErrorName(e)}; }

asio::ip::address_v4 to_asio(lwip::IP4Address a) { return asio::ip::address_v4(a.hostOrder()); }

lwip::IP4Address from_asio(asio::ip::address_v4 a) {
  auto b = a.to_bytes();
  return lwip::IP4Address::fromOctets(b[0], b[1], b[2], b[3]);
}

// One accepted connection. Every member is touched on the strand only: the
// binding reports on it too (the connection's queue).
class LwipConnection final : public StackConnection, public std::enable_shared_from_this<LwipConnection> {
 public:
  LwipConnection(std::shared_ptr<lwip::TCPConnection> connection, asio::any_io_executor strand)
      : connection_(std::move(connection)), strand_(std::move(strand)) {
    if (auto a = connection_->localAddress()) local_address_ = to_asio(*a);
    local_port_ = connection_->localPort();
  }
  ~LwipConnection() override { connection_->requestCancel(); }

  void start() {
    std::weak_ptr<LwipConnection> weak = weak_from_this();
    connection_->setChunkRecvHandler([weak](lwip::BufferChunk chunk, std::function<void()> done) {
      if (auto self = weak.lock()) {
        self->received(std::move(chunk), std::move(done));
      } else {
        done();
      }
    });
    connection_->setStateUpdateHandler([weak](lwip::TCPBase::State s) {
      if (auto self = weak.lock()) self->state_changed(s);
    });
    connection_->setQueue(strand_);
  }

  void read_some(std::span<std::uint8_t> buf, ReadDone done) override {
    read_buf_ = buf;
    read_done_ = std::move(done);
    serve_read();
  }

  // Received bytes stay in the stack's buffers until the reader releases
  // them; the window reopens for them then.
  bool reads_held() const override { return true; }
  void read_held(HeldReadDone done) override {
    held_done_ = std::move(done);
    serve_read();
  }

  void write_all(std::span<const std::uint8_t> data, WriteDone done) override {
    if (error_ || closed_) {
      asio::post(strand_, [done = std::move(done), e = end_error()] { done(e); });
      return;
    }
    write_done_ = std::move(done);
    std::weak_ptr<LwipConnection> weak = weak_from_this();
    connection_->send(data, [weak] {
      auto self = weak.lock();
      if (!self || !self->write_done_) return;
      auto d = std::move(self->write_done_);
      self->write_done_ = nullptr;
      d(std::nullopt);
    });
  }

  void shutdown_write() override { connection_->shutdownWrite(); }

  void close() override {
    if (closed_) return;
    closed_ = true;
    connection_->requestCancel();
    for (auto& chunk : chunks_) chunk.done();
    chunks_.clear();
    fail_pending();
  }

  asio::any_io_executor executor() override { return strand_; }
  std::optional<asio::ip::address_v4> local_address() const override { return local_address_; }
  std::optional<std::uint16_t> local_port() const override { return local_port_; }

 private:
  struct Chunk {
    lwip::BufferChunk bytes;
    std::size_t offset = 0;
    std::function<void()> done;
  };

  Error end_error() const { return error_.value_or(Error{"LwIP", -15, "Connection closed"}); }

  void received(lwip::BufferChunk bytes, std::function<void()> done) {
    if (closed_) {
      done();
      return;
    }
    if (bytes.empty()) {
      eof_ = true;
    } else {
      chunks_.push_back(Chunk{std::move(bytes), 0, std::move(done)});
    }
    serve_read();
  }

  void state_changed(lwip::TCPBase::State s) {
    using Kind = lwip::TCPBase::State::Kind;
    if (s.kind == Kind::failed) {
      error_ = lwip_error(s.error);
    } else if (s.kind == Kind::cancelled) {
      // Closed under us (a graceful close finishing, or the stack's).
      if (!closed_ && !eof_) error_ = Error{"LwIP", -15, "Connection closed"};
    } else {
      return;
    }
    serve_read();
    if (write_done_) {
      auto d = std::move(write_done_);
      write_done_ = nullptr;
      asio::post(strand_, [d = std::move(d), e = end_error()] { d(e); });
    }
  }

  void serve_read() {
    if (held_done_) return serve_held_read();
    if (!read_done_) return;
    if (!chunks_.empty()) {
      std::size_t n = 0;
      while (n < read_buf_.size() && !chunks_.empty()) {
        Chunk& c = chunks_.front();
        std::span<const std::uint8_t> bytes = c.bytes.bytes();
        std::size_t take = std::min(read_buf_.size() - n, bytes.size() - c.offset);
        std::memcpy(read_buf_.data() + n, bytes.data() + c.offset, take);
        n += take;
        c.offset += take;
        if (c.offset == bytes.size()) {
          c.done();  // the window reopens for what was read
          chunks_.pop_front();
        }
      }
      complete_read(std::nullopt, n);
    } else if (eof_) {
      complete_read(std::nullopt, 0);
    } else if (error_ || closed_) {
      complete_read(end_error(), 0);
    }
  }

  void serve_held_read() {
    if (!chunks_.empty()) {
      auto c = std::make_shared<Chunk>(std::move(chunks_.front()));
      chunks_.pop_front();
      HeldBytes held{c->bytes.bytes().subspan(c->offset), [c] {
                       if (auto done = std::exchange(c->done, nullptr)) done();
                     }};
      complete_held(std::nullopt, std::move(held));
    } else if (eof_) {
      complete_held(std::nullopt, {});
    } else if (error_ || closed_) {
      complete_held(end_error(), {});
    }
  }

  void complete_held(std::optional<Error> e, HeldBytes held) {
    auto d = std::move(held_done_);
    held_done_ = nullptr;
    asio::post(strand_, [d = std::move(d), e = std::move(e), held = std::move(held)] { d(e, held); });
  }

  void complete_read(std::optional<Error> e, std::size_t n) {
    auto d = std::move(read_done_);
    read_done_ = nullptr;
    read_buf_ = {};
    asio::post(strand_, [d = std::move(d), e = std::move(e), n] { d(e, n); });
  }

  void fail_pending() {
    if (read_done_) complete_read(end_error(), 0);
    if (held_done_) complete_held(end_error(), {});
    if (write_done_) {
      auto d = std::move(write_done_);
      write_done_ = nullptr;
      asio::post(strand_, [d = std::move(d), e = end_error()] { d(e); });
    }
  }

  std::shared_ptr<lwip::TCPConnection> connection_;
  asio::any_io_executor strand_;
  std::optional<asio::ip::address_v4> local_address_;
  std::optional<std::uint16_t> local_port_;
  std::deque<Chunk> chunks_;
  bool eof_ = false;
  bool closed_ = false;
  std::optional<Error> error_;
  std::span<std::uint8_t> read_buf_;
  ReadDone read_done_;
  HeldReadDone held_done_;
  WriteDone write_done_;
};

class LwipListener final : public StackListener {
 public:
  LwipListener(asio::io_context& io, std::shared_ptr<lwip::TCPListener> listener)
      : io_(io), listener_(std::move(listener)) {}
  ~LwipListener() override { close(); }

  std::optional<Error> listen(int backlog, AcceptHandler handler) override {
    auto shared = std::make_shared<AcceptHandler>(std::move(handler));
    asio::io_context& io = io_;
    listener_->setAcceptHandler([&io, shared](std::shared_ptr<lwip::TCPConnection> accepted) {
      auto strand = asio::make_strand(io);
      auto connection = std::make_shared<LwipConnection>(std::move(accepted), strand);
      connection->start();
      asio::post(strand, [shared, connection] { (*shared)(connection); });
    });
    try {
      listener_->listen(static_cast<std::uint8_t>(std::clamp(backlog, 1, 255)));
    } catch (const lwip::LwIPException& e) {
      return lwip_error(e.error());
    }
    listener_->setQueue(asio::make_strand(io_));
    return std::nullopt;
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    listener_->requestCancel();
  }

 private:
  asio::io_context& io_;
  std::shared_ptr<lwip::TCPListener> listener_;
  bool closed_ = false;
};

// The handler of a UDP endpoint, kept apart from the binding's endpoint so
// that a close stops deliveries already queued on the endpoint's strand.
struct UdpDelivery {
  DatagramHandler handler;
  std::atomic<bool> closed{false};
};

class LwipUdp final : public StackUdp {
 public:
  LwipUdp(std::shared_ptr<lwip::UDP> udp, std::shared_ptr<UdpDelivery> delivery)
      : udp_(std::move(udp)), delivery_(std::move(delivery)) {}
  ~LwipUdp() override { close(); }

  void send_to(std::span<const std::uint8_t> data, StackEndpoint from, StackEndpoint to) override {
    if (delivery_->closed) return;
    udp_->sendFrom(data, from_asio(from.address), from.port, from_asio(to.address), to.port);
  }

  // Deliveries stop here; the endpoint itself leaves the stack with this
  // object (its handler is read on the endpoint's strand, so it stays).
  void close() override { delivery_->closed = true; }

 private:
  std::shared_ptr<lwip::UDP> udp_;
  std::shared_ptr<UdpDelivery> delivery_;
};

}  // namespace

std::optional<Error> LwipStack::bind_udp(asio::ip::address_v4 address, std::uint16_t port, DatagramHandler handler,
                                         std::unique_ptr<StackUdp>& out) {
  return bind_udp_endpoint(address, port, std::move(handler), /*catch_all=*/true, out);
}

std::optional<Error> LwipStack::bind_udp_port(asio::ip::address_v4 address, std::uint16_t port,
                                              DatagramHandler handler, std::unique_ptr<StackUdp>& out) {
  return bind_udp_endpoint(address, port, std::move(handler), /*catch_all=*/false, out);
}

std::optional<Error> LwipStack::bind_udp_endpoint(asio::ip::address_v4 address, std::uint16_t port,
                                                  DatagramHandler handler, bool catch_all,
                                                  std::unique_ptr<StackUdp>& out) {
  auto delivery = std::make_shared<UdpDelivery>();
  delivery->handler = std::move(handler);
  try {
    auto udp = lwip::UDP::create(
        [delivery](lwip::Bytes bytes, lwip::IP4Address source, std::uint16_t sourcePort,
                   lwip::IP4Address destination, std::uint16_t destinationPort) {
          if (delivery->closed) return;
          delivery->handler(std::move(bytes), StackEndpoint{to_asio(source), sourcePort},
                            StackEndpoint{to_asio(destination), destinationPort});
        },
        catch_all);
    udp->bindAddress(from_asio(address), port);
    udp->bindInterface(*interface_);
    udp->setQueue(asio::make_strand(io_));
    out = std::make_unique<LwipUdp>(std::move(udp), std::move(delivery));
  } catch (const lwip::LwIPException& e) {
    return lwip_error(e.error());
  }
  return std::nullopt;
}

std::optional<Error> LwipStack::bind(asio::ip::address_v4 address, std::uint16_t port,
                                     std::unique_ptr<StackListener>& out) {
  try {
    auto listener = lwip::TCPListener::create(from_asio(address), port, /*catchAll=*/true);
    listener->bindInterface(*interface_);
    out = std::make_unique<LwipListener>(io_, std::move(listener));
  } catch (const lwip::LwIPException& e) {
    return lwip_error(e.error());
  }
  return std::nullopt;
}

}  // namespace vc::alt
