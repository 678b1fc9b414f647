#include "stack.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>

#include <array>

namespace vc::alt {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

class KernelConnection final : public StackConnection {
 public:
  KernelConnection(tcp::socket socket, std::optional<KernelStack::Target> target)
      : stream_(std::move(socket)), target_(target) {}
  void read_some(std::span<std::uint8_t> buf, ReadDone done) override { stream_.read_some(buf, std::move(done)); }
  void write_all(std::span<const std::uint8_t> data, WriteDone done) override {
    stream_.write_all(data, std::move(done));
  }
  void shutdown_write() override { stream_.shutdown_write(); }
  void close() override { stream_.close(); }
  asio::any_io_executor executor() override { return stream_.executor(); }
  std::optional<asio::ip::address_v4> local_address() const override {
    if (!target_) return std::nullopt;
    return target_->address;
  }
  std::optional<std::uint16_t> local_port() const override {
    if (!target_) return std::nullopt;
    return target_->port;
  }

 private:
  SocketStream stream_;
  std::optional<KernelStack::Target> target_;
};

}  // namespace

class KernelListener final : public StackListener {
 public:
  KernelListener(KernelStack& owner, asio::io_context& io) : owner_(owner), io_(io), acceptor_(io) {}
  ~KernelListener() override { close(); }

  std::optional<Error> open(tcp::endpoint at) {
    boost::system::error_code ec;
    acceptor_.open(tcp::v4(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (ec) return socket_error(ec);
    return std::nullopt;
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  std::optional<Error> listen(int backlog, AcceptHandler handler) override {
    boost::system::error_code ec;
    acceptor_.listen(backlog, ec);
    if (ec) return socket_error(ec);
    handler_ = std::make_shared<AcceptHandler>(std::move(handler));
    accept_next();
    return std::nullopt;
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    *alive_ = false;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    owner_.released();
  }

 private:
  void accept_next() {
    auto handler = handler_;
    auto alive = alive_;
    acceptor_.async_accept(asio::make_strand(io_), [this, handler, alive](const boost::system::error_code& ec,
                                                                           tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !*alive) return;
      if (!ec) {
        boost::system::error_code peer_ec;
        auto peer = socket.remote_endpoint(peer_ec);
        auto target = peer_ec ? std::nullopt : owner_.target_for(peer.port());
        auto connection = std::make_shared<KernelConnection>(std::move(socket), target);
        asio::post(connection->executor(), [handler, connection] { (*handler)(connection); });
      }
      if (!closed_) accept_next();
    });
  }

  KernelStack& owner_;
  asio::io_context& io_;
  tcp::acceptor acceptor_;
  std::shared_ptr<AcceptHandler> handler_;
  bool closed_ = false;
  // Cleared on close; the acceptor's completions run on the io thread, as
  // close does.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::optional<Error> KernelStack::bind(asio::ip::address_v4 address, std::uint16_t port,
                                      std::unique_ptr<StackListener>& out) {
  std::lock_guard<std::mutex> guard(lock_);
  if (bound_) return Error{"TCP", EADDRINUSE, "Address already in use"};
  auto listener = std::make_unique<KernelListener>(*this, io_);
  auto at = real_bind_ ? tcp::endpoint(address, port) : tcp::endpoint(asio::ip::address_v4::loopback(), 0);
  if (auto error = listener->open(at)) return error;
  port_ = listener->port();
  bound_ = true;
  out = std::move(listener);
  return std::nullopt;
}

void KernelStack::set_default_target(Target t) {
  std::lock_guard<std::mutex> guard(lock_);
  default_target_ = t;
}

void KernelStack::map_source_port(std::uint16_t source_port, Target t) {
  std::lock_guard<std::mutex> guard(lock_);
  by_source_[source_port] = t;
}

std::uint16_t KernelStack::port() const {
  std::lock_guard<std::mutex> guard(lock_);
  return bound_ ? port_ : 0;
}

std::optional<KernelStack::Target> KernelStack::target_for(std::uint16_t source_port) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = by_source_.find(source_port);
  if (it != by_source_.end()) return it->second;
  return default_target_;
}

class KernelUdp final : public StackUdp {
 public:
  KernelUdp(KernelStack& owner, asio::io_context& io, DatagramHandler handler)
      : owner_(owner), socket_(io), handler_(std::move(handler)) {}
  ~KernelUdp() override { close(); }

  std::optional<Error> open(asio::ip::udp::endpoint at) {
    boost::system::error_code ec;
    socket_.open(asio::ip::udp::v4(), ec);
    if (!ec) socket_.bind(at, ec);
    if (ec) return socket_error(ec);
    receive();
    return std::nullopt;
  }
  std::uint16_t port() const { return socket_.local_endpoint().port(); }

  void send_to(std::span<const std::uint8_t> data, StackEndpoint from, StackEndpoint to) override {
    {
      std::lock_guard<std::mutex> guard(owner_.lock_);
      owner_.reply_sources_.push_back(from);
    }
    boost::system::error_code ec;
    socket_.send_to(asio::buffer(data.data(), data.size()), asio::ip::udp::endpoint(to.address, to.port), 0, ec);
  }

  void close() override {
    if (!*alive_) return;
    *alive_ = false;
    boost::system::error_code ec;
    socket_.close(ec);
    std::lock_guard<std::mutex> guard(owner_.lock_);
    owner_.udp_bound_ = false;
    owner_.udp_port_ = 0;
  }

 private:
  void receive() {
    auto alive = alive_;
    socket_.async_receive_from(asio::buffer(buf_), sender_,
                               [this, alive](const boost::system::error_code& ec, std::size_t n) {
                                 if (!*alive || ec == asio::error::operation_aborted) return;
                                 if (!ec) {
                                   auto target = owner_.target_for(sender_.port());
                                   if (target && sender_.address().is_v4()) {
                                     handler_(Bytes(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n)),
                                              StackEndpoint{sender_.address().to_v4(), sender_.port()},
                                              StackEndpoint{target->address, target->port});
                                   }
                                 }
                                 receive();
                               });
  }

  KernelStack& owner_;
  asio::ip::udp::socket socket_;
  DatagramHandler handler_;
  asio::ip::udp::endpoint sender_;
  std::array<std::uint8_t, 65536> buf_{};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::optional<Error> KernelStack::bind_udp(asio::ip::address_v4 address, std::uint16_t port, DatagramHandler handler,
                                           std::unique_ptr<StackUdp>& out) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (udp_bound_) return Error{"UDP", EADDRINUSE, "Address already in use"};
  }
  auto udp = std::make_unique<KernelUdp>(*this, io_, std::move(handler));
  auto at = real_bind_ ? asio::ip::udp::endpoint(address, port)
                       : asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
  if (auto error = udp->open(at)) return error;
  std::lock_guard<std::mutex> guard(lock_);
  udp_port_ = udp->port();
  udp_bound_ = true;
  out = std::move(udp);
  return std::nullopt;
}

std::uint16_t KernelStack::udp_port() const {
  std::lock_guard<std::mutex> guard(lock_);
  return udp_port_;
}

std::vector<StackEndpoint> KernelStack::reply_sources() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reply_sources_;
}

void KernelStack::released() {
  std::lock_guard<std::mutex> guard(lock_);
  bound_ = false;
  port_ = 0;
}

}  // namespace vc::alt
