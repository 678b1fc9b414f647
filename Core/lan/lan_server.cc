#include "lan/lan_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <list>
#include <map>
#include <optional>
#include <thread>

namespace vindle::lan {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// What a connection may still send after its reply before it is closed: the
// rest of a refused upload is read and dropped so the peer sees the reply
// rather than a reset.
constexpr std::size_t kDrainLimit = 8 * 1024 * 1024;

}  // namespace

struct LanServer::Impl {
  struct Connection : std::enable_shared_from_this<Connection> {
    Connection(Impl& server, tcp::socket s, std::string address)
        : owner(server),
          socket(std::move(s)),
          timer(socket.get_executor()),
          headTimer(socket.get_executor()),
          reader(server.options.limits),
          peer(std::move(address)) {}

    void begin() {
      armTimer();
      headTimer.expires_after(owner.options.headDeadline);
      headTimer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (!ec && !self->reader.headRead() && self->reply.empty()) self->close();
      });
      readMore();
    }

    void armTimer() {
      timer.expires_after(owner.options.connectionIdle);
      timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (!ec) self->close();
      });
    }

    void readMore() {
      std::size_t want = std::min(reader.want(), chunk.size());
      socket.async_read_some(asio::buffer(chunk.data(), want),
                             [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                               self->onRead(ec, n);
                             });
    }

    void onRead(const boost::system::error_code& ec, std::size_t n) {
      if (closed) return;
      if (n > 0) reader.feed(std::string_view(chunk.data(), n));
      if (ec && ec != asio::error::eof) return close();
      if (ec == asio::error::eof) reader.finish();
      if (reader.state() == ReadState::more) {
        armTimer();
        return readMore();
      }
      reply = owner.handler(reader, peer);
      owner.requestHandled();
      armTimer();
      asio::async_write(socket, asio::buffer(reply),
                        [self = shared_from_this()](const boost::system::error_code& werr, std::size_t) {
                          if (werr) return self->close();
                          self->drain();
                        });
    }

    void drain() {
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      socket.async_read_some(asio::buffer(chunk),
                             [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                               self->drained += n;
                               if (ec || self->drained > kDrainLimit) return self->close();
                               self->drain();
                             });
    }

    void close() {
      if (closed) return;
      closed = true;
      boost::system::error_code ignored;
      timer.cancel();
      headTimer.cancel();
      socket.close(ignored);
      owner.forget(this);
    }

    Impl& owner;
    tcp::socket socket;
    asio::steady_timer timer;
    asio::steady_timer headTimer;
    RequestReader reader;
    std::array<char, 64 * 1024> chunk{};
    std::string peer;
    std::string reply;
    std::size_t drained = 0;
    bool closed = false;
  };

  Impl(LanServerOptions o, LanHandler h, std::function<void()> idle)
      : options(std::move(o)), handler(std::move(h)), onIdleStop(std::move(idle)) {}

  void accept() {
    acceptor->async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
      if (!acceptor || !acceptor->is_open()) return;
      if (!ec) {
        boost::system::error_code ignored;
        auto remote = socket.remote_endpoint(ignored);
        std::string address = ignored ? std::string() : remote.address().to_string();
        if (connections.size() >= options.maxConnections || perAddress[address] >= options.maxPerAddress) {
          socket.close(ignored);
          if (perAddress[address] == 0) perAddress.erase(address);
        } else {
          ++perAddress[address];
          auto connection = std::make_shared<Connection>(*this, std::move(socket), std::move(address));
          connections.push_back(connection);
          connection->begin();
        }
      }
      accept();
    });
  }

  void armIdle() {
    idleTimer->expires_after(options.serverIdle);
    idleTimer->async_wait([this](const boost::system::error_code& ec) {
      if (ec || !acceptor) return;
      closeAll();
      if (onIdleStop) onIdleStop();
    });
  }

  void requestHandled() { armIdle(); }

  void forget(Connection* connection) {
    auto held = perAddress.find(connection->peer);
    if (held != perAddress.end() && --held->second == 0) perAddress.erase(held);
    connections.remove_if([connection](const std::weak_ptr<Connection>& w) {
      auto locked = w.lock();
      return !locked || locked.get() == connection;
    });
  }

  // On the server's thread: nothing stays open, so its run() returns.
  void closeAll() {
    running = false;
    boost::system::error_code ignored;
    if (acceptor) acceptor->close(ignored);
    idleTimer->cancel();
    auto open = connections;
    for (auto& w : open) {
      if (auto connection = w.lock()) connection->close();
    }
    connections.clear();
  }

  LanServerOptions options;
  LanHandler handler;
  std::function<void()> onIdleStop;
  std::unique_ptr<asio::io_context> io;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> idleTimer;
  std::list<std::weak_ptr<Connection>> connections;
  std::map<std::string, std::size_t> perAddress;  // open connections by peer address
  std::thread thread;
  std::atomic<bool> running{false};
  std::atomic<std::uint16_t> boundPort{0};
};

LanServer::LanServer(LanServerOptions options, LanHandler handler, std::function<void()> onIdleStop)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler), std::move(onIdleStop))) {}

LanServer::~LanServer() { stop(); }

std::error_code LanServer::start() {
  if (impl_->thread.joinable()) {
    if (impl_->running) return {};
    stop();  // stopped itself: the old thread is done
  }
  auto& s = *impl_;
  s.io = std::make_unique<asio::io_context>(1);
  boost::system::error_code ec;
  auto address = asio::ip::make_address(s.options.bindAddress, ec);
  if (ec) return std::make_error_code(std::errc::invalid_argument);
  tcp::endpoint endpoint(address, s.options.port);
  s.acceptor.emplace(*s.io);
  s.acceptor->open(endpoint.protocol(), ec);
  if (!ec) s.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s.acceptor->bind(endpoint, ec);
  if (!ec) s.acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    s.acceptor.reset();
    s.io.reset();
    return std::error_code(ec.value(), std::system_category());
  }
  s.boundPort = s.acceptor->local_endpoint().port();
  s.idleTimer.emplace(*s.io);
  s.running = true;
  s.armIdle();
  s.accept();
  s.thread = std::thread([io = s.io.get()] { io->run(); });
  return {};
}

void LanServer::stop() {
  auto& s = *impl_;
  if (!s.thread.joinable()) return;
  asio::post(*s.io, [&s] { s.closeAll(); });
  s.thread.join();
  s.running = false;
  s.connections.clear();
  s.perAddress.clear();
  s.idleTimer.reset();
  s.acceptor.reset();
  s.io.reset();
}

bool LanServer::running() const { return impl_->running; }

std::uint16_t LanServer::port() const { return impl_->running ? impl_->boundPort.load() : 0; }

}  // namespace vindle::lan
