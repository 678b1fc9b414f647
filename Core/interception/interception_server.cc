#include "interception/interception_server.h"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <deque>
#include <functional>

#include "interception/tls_pipe.h"
#include "mitm/client_hello.h"
#include "support/system_log.h"

namespace vindle::interception {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kSubsystem = "com.tassowe.vindleproxy.core";
constexpr std::string_view kCategory = "MitMProxyServer";
constexpr std::size_t kReadSize = 16384;

// The one thread message scripts run on, for every server of the process:
// the scripting engine takes one message at a time.
asio::thread_pool& script_thread() {
  static asio::thread_pool pool(1);
  return pool;
}

void system_line(SystemLogLevel level, const std::string& text) { systemLog(kSubsystem, kCategory, level, text); }

}  // namespace

class InterceptionServer::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket client, std::shared_ptr<const ServerOptions> options)
      : options_(std::move(options)),
        client_(std::move(client)),
        upstream_(client_.get_executor()),
        resolver_(client_.get_executor()),
        deadline_(client_.get_executor()),
        to_client_{client_},
        to_upstream_{upstream_} {}

  void start() {
    // Until both handshakes are done a connection may not linger.
    deadline_.expires_after(options_->setup_timeout);
    std::weak_ptr<Session> weak = shared_from_this();
    deadline_.async_wait([weak](boost::system::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->closed_) return;
      self->file_line("WARN", "[MITM] connection set-up timed out" + (self->host_.empty() ? "" : " for " + self->where()));
      self->finish();
    });
    read_peek();
  }
  void close() { finish(); }

 private:
  // One socket's outgoing bytes, written in order, one write at a time.
  struct Writer {
    tcp::socket& socket;
    std::deque<Bytes> queue;
    std::vector<std::function<void()>> drained;
    bool busy = false;
  };

  void file_line(std::string_view level, const std::string& text) {
    if (options_->services.log) options_->services.log(level, text);
  }

  std::string where() const { return host_ + ":" + std::to_string(options_->upstream_port); }

  void send(Writer& w, Bytes bytes) {
    if (bytes.empty() || closed_) return;
    w.queue.push_back(std::move(bytes));
    pump(w);
  }

  void pump(Writer& w) {
    if (closed_ || w.busy) return;
    if (w.queue.empty()) {
      auto callbacks = std::move(w.drained);
      w.drained.clear();
      for (auto& f : callbacks) f();
      return;
    }
    w.busy = true;
    auto self = shared_from_this();
    asio::async_write(w.socket, asio::buffer(w.queue.front()), [self, &w](boost::system::error_code ec, std::size_t) {
      w.busy = false;
      if (self->closed_) return;
      if (ec) return self->finish();
      w.queue.pop_front();
      self->pump(w);
    });
  }

  void when_drained(Writer& w, std::function<void()> f) {
    if (closed_) return;
    if (!w.busy && w.queue.empty()) return f();
    w.drained.push_back(std::move(f));
  }

  // Ends both sides once what is queued for each has been written.
  void finish_after_writes() {
    if (closing_) return;
    closing_ = true;
    auto self = shared_from_this();
    when_drained(to_client_, [self] { self->when_drained(self->to_upstream_, [self] { self->finish(); }); });
  }

  void finish() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    resolver_.cancel();
    deadline_.cancel();
    client_.shutdown(tcp::socket::shutdown_both, ignored);
    client_.close(ignored);
    if (upstream_.is_open()) {
      upstream_.shutdown(tcp::socket::shutdown_both, ignored);
      upstream_.close(ignored);
    }
  }

  // --- waiting for the name ---

  void read_peek() {
    auto self = shared_from_this();
    client_.async_read_some(asio::buffer(client_buf_), [self](boost::system::error_code ec, std::size_t n) {
      if (self->closed_) return;
      if (ec || n == 0) return self->finish();
      self->peek_.insert(self->peek_.end(), self->client_buf_.begin(), self->client_buf_.begin() + n);
      self->on_peek();
    });
  }

  void on_peek() {
    vc::mitm::PeekResult r = vc::mitm::peek_server_name(peek_);
    if (r.state == vc::mitm::PeekState::need_more) return read_peek();
    if (r.state == vc::mitm::PeekState::refused) {
      system_line(SystemLogLevel::error, "No usable SNI in the first TLS record (" + r.reason + "), closing connection");
      file_line("WARN", "[MITM] no SNI in " + std::to_string(peek_.size()) + "B \u2014 closing");
      return finish();
    }
    host_ = r.name;
    http_ = std::make_unique<HttpInterceptor>(options_->services, host_);
    system_line(SystemLogLevel::info, "Intercepted connection for SNI: " + where());
    file_line("INFO", "[MITM] intercept " + where());
    std::string why;
    upstream_tls_ = TlsPipe::client(host_, options_->trust_file, &why);
    if (!upstream_tls_) {
      system_line(SystemLogLevel::error, "Failed to prepare MitM upstream for " + host_ + ": " + why);
      file_line("ERROR", "[MITM] upstream prepare failed " + host_ + ": " + why);
      return finish();
    }
    auto self = shared_from_this();
    resolver_.async_resolve(host_, std::to_string(options_->upstream_port),
                            [self](boost::system::error_code ec, tcp::resolver::results_type results) {
                              if (self->closed_) return;
                              if (ec) return self->upstream_failed(ec.message());
                              self->endpoints_.assign(results.begin(), results.end());
                              self->try_connect(0, "no address");
                            });
  }

  void try_connect(std::size_t i, std::string last_error) {
    if (i >= endpoints_.size()) return upstream_failed(last_error);
    boost::system::error_code ec;
    if (upstream_.is_open()) upstream_.close(ec);
    auto endpoint = endpoints_[i].endpoint();
    upstream_.open(endpoint.protocol(), ec);
    if (ec) return try_connect(i + 1, ec.message());
    std::uint32_t mark = options_->bypass_mark;
    if (mark != 0 && ::setsockopt(upstream_.native_handle(), SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
      return try_connect(i + 1, "cannot set the bypass mark");
    }
    auto self = shared_from_this();
    upstream_.async_connect(endpoint, [self, i](boost::system::error_code error) {
      if (self->closed_) return;
      if (error) return self->try_connect(i + 1, error.message());
      self->upstream_handshake();
    });
  }

  void upstream_failed(const std::string& why) {
    system_line(SystemLogLevel::error, "MitM upstream connect to " + where() + " failed: " + why);
    file_line("ERROR", "[MITM] upstream connect " + where() + " failed: " + why);
    finish();
  }

  void upstream_handshake() {
    TlsPipe::Step step = upstream_tls_->handshake();
    send(to_upstream_, upstream_tls_->take_output());
    if (step == TlsPipe::Step::failed) return upstream_failed(upstream_tls_->error_text());
    if (step == TlsPipe::Step::done) {
      system_line(SystemLogLevel::info, "MitM upstream connected to " + where());
      file_line("INFO", "[MITM] upstream connected " + where());
      return wire_client();
    }
    auto self = shared_from_this();
    upstream_.async_read_some(asio::buffer(upstream_buf_), [self](boost::system::error_code ec, std::size_t n) {
      if (self->closed_) return;
      if (ec || n == 0) return self->upstream_failed(ec ? ec.message() : "the server closed during the TLS handshake");
      self->upstream_tls_->feed(std::span(self->upstream_buf_).first(n));
      self->upstream_handshake();
    });
  }

  // --- the client's TLS ---

  void wire_client() {
    std::string why;
    client_tls_ = TlsPipe::server_for(host_, &why);
    if (!client_tls_) {
      system_line(SystemLogLevel::error, "Failed to initialize MitM client TLS for " + host_ + ": " + why);
      file_line("ERROR", "[MITM] client TLS init failed " + host_ + ": " + why);
      return finish();  // the upstream connection ends with it
    }
    client_tls_->feed(peek_);
    peek_.clear();
    peek_.shrink_to_fit();
    system_line(SystemLogLevel::info, "MitM relay pipeline ready for " + where());
    file_line("INFO", "[MITM] relay ready " + where());
    client_handshake();
  }

  void client_handshake() {
    TlsPipe::Step step = client_tls_->handshake();
    send(to_client_, client_tls_->take_output());
    if (step == TlsPipe::Step::failed) {
      system_line(SystemLogLevel::error, "MitM client TLS handshake for " + host_ + " failed: " + client_tls_->error_text());
      file_line("ERROR", "[MITM] client TLS handshake failed " + host_ + ": " + client_tls_->error_text());
      return finish_after_writes();
    }
    if (step == TlsPipe::Step::done) {
      deadline_.cancel();
      // Bytes that came with the client's Finished, and what the server sent
      // after its handshake, are relayed before the next reads.
      auto self = shared_from_this();
      client_plain([self] {
        if (self->closing_) return;
        self->upstream_plain([self] {
          if (self->closing_) return;
          self->when_drained(self->to_upstream_, [self] { self->read_client(); });
          self->when_drained(self->to_client_, [self] { self->read_upstream(); });
        });
      });
      return;
    }
    auto self = shared_from_this();
    client_.async_read_some(asio::buffer(client_buf_), [self](boost::system::error_code ec, std::size_t n) {
      if (self->closed_) return;
      if (ec || n == 0) return self->finish();
      self->client_tls_->feed(std::span(self->client_buf_).first(n));
      self->client_handshake();
    });
  }

  // --- relaying ---

  void read_client() {
    auto self = shared_from_this();
    client_.async_read_some(asio::buffer(client_buf_), [self](boost::system::error_code ec, std::size_t n) {
      if (self->closed_) return;
      if (ec || n == 0) return self->finish_after_writes();
      self->client_tls_->feed(std::span(self->client_buf_).first(n));
      self->client_plain([self] {
        if (self->closing_) return;
        self->when_drained(self->to_upstream_, [self] { self->read_client(); });
      });
    });
  }

  void read_upstream() {
    auto self = shared_from_this();
    upstream_.async_read_some(asio::buffer(upstream_buf_), [self](boost::system::error_code ec, std::size_t n) {
      if (self->closed_) return;
      if (ec || n == 0) return self->finish_after_writes();
      self->upstream_tls_->feed(std::span(self->upstream_buf_).first(n));
      self->upstream_plain([self] {
        if (self->closing_) return;
        self->when_drained(self->to_client_, [self] { self->read_upstream(); });
      });
    });
  }

  // Runs the handler on `plain` and then `done` with its outcome on this
  // thread. With a message script the handler runs on the scripts' own
  // thread: a script that takes its time holds only its own message, never
  // this thread and the other connections on it.
  void handle(Bytes plain, bool from_client, std::function<void(ChunkOutcome)> done) {
    if (plain.empty()) return done(ChunkOutcome{});
    if (options_->services.script == nullptr) {
      return done(from_client ? http_->from_client(plain) : http_->from_server(plain));
    }
    auto self = shared_from_this();
    asio::post(script_thread(), [self, plain = std::move(plain), from_client, done = std::move(done)]() mutable {
      ChunkOutcome out = from_client ? self->http_->from_client(plain) : self->http_->from_server(plain);
      // The session goes back to its own thread whole: were the scripts'
      // thread left holding the last reference, the session (its sockets
      // and timer) would end there, possibly after its loop is gone.
      auto executor = self->client_.get_executor();
      asio::post(executor, [self = std::move(self), out = std::move(out), done = std::move(done)]() mutable {
        if (self->closed_) return;
        done(std::move(out));
      });
    });
  }

  // Decrypted client bytes through the handler to the server; `next` runs
  // unless the connection is ending.
  void client_plain(std::function<void()> next) {
    Bytes plain;
    bool ended = false;
    TlsPipe::Step step = client_tls_->read(plain, ended);
    auto self = shared_from_this();
    handle(std::move(plain), true, [self, step, ended, next = std::move(next)](ChunkOutcome out) mutable {
      if (!out.reply.empty()) self->client_tls_->write(out.reply);
      if (!out.forward.empty() && !self->upstream_tls_->write(out.forward)) step = TlsPipe::Step::failed;
      self->send(self->to_client_, self->client_tls_->take_output());
      self->send(self->to_upstream_, self->upstream_tls_->take_output());
      if (out.end != ChunkOutcome::End::none || ended || step == TlsPipe::Step::failed) {
        self->finish_after_writes();
        return;
      }
      next();
    });
  }

  void upstream_plain(std::function<void()> next) {
    Bytes plain;
    bool ended = false;
    TlsPipe::Step step = upstream_tls_->read(plain, ended);
    auto self = shared_from_this();
    handle(std::move(plain), false, [self, step, ended, next = std::move(next)](ChunkOutcome out) mutable {
      if (out.end == ChunkOutcome::End::close_both) {
        self->finish();
        return;
      }
      if (!out.forward.empty() && !self->client_tls_->write(out.forward)) step = TlsPipe::Step::failed;
      if (!out.reply.empty() && !self->upstream_tls_->write(out.reply)) step = TlsPipe::Step::failed;
      self->send(self->to_client_, self->client_tls_->take_output());
      self->send(self->to_upstream_, self->upstream_tls_->take_output());
      if (out.end != ChunkOutcome::End::none || ended || step == TlsPipe::Step::failed) {
        if (step == TlsPipe::Step::failed) {
          self->file_line("ERROR", "[MITM] upstream TLS failed " + self->host_ + ": " + self->upstream_tls_->error_text());
        }
        self->finish_after_writes();
        return;
      }
      next();
    });
  }

  std::shared_ptr<const ServerOptions> options_;
  tcp::socket client_;
  tcp::socket upstream_;
  tcp::resolver resolver_;
  asio::steady_timer deadline_;
  std::vector<tcp::resolver::results_type::value_type> endpoints_;
  std::unique_ptr<HttpInterceptor> http_;  // made once the name is known
  Writer to_client_;
  Writer to_upstream_;
  std::unique_ptr<TlsPipe> client_tls_;    // we are the server toward the client
  std::unique_ptr<TlsPipe> upstream_tls_;  // we are the client toward the server
  std::array<std::uint8_t, kReadSize> client_buf_{};
  std::array<std::uint8_t, kReadSize> upstream_buf_{};
  Bytes peek_;
  std::string host_;
  bool closing_ = false;
  bool closed_ = false;
};

InterceptionServer::InterceptionServer(asio::io_context& io, ServerOptions options)
    : io_(io), options_(std::move(options)), alive_(std::make_shared<bool>(true)) {}

InterceptionServer::~InterceptionServer() { stop(); }

std::uint16_t InterceptionServer::start() {
  tcp::acceptor acceptor(io_);
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options_.port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  acceptor_.emplace(std::move(acceptor));
  shared_options_ = std::make_shared<const ServerOptions>(options_);
  std::uint16_t port = acceptor_->local_endpoint().port();
  system_line(SystemLogLevel::info, "MitM Proxy Server listening on 127.0.0.1:" + std::to_string(port));
  accept();
  return port;
}

void InterceptionServer::accept() {
  std::weak_ptr<bool> alive = alive_;
  auto options = shared_options_;
  acceptor_->async_accept([this, alive, options](boost::system::error_code ec, tcp::socket socket) {
    if (alive.expired() || !acceptor_ || !acceptor_->is_open()) return;
    if (!ec) {
      auto session = std::make_shared<Session>(std::move(socket), options);
      sessions_.remove_if([](const std::weak_ptr<Session>& s) { return s.expired(); });
      sessions_.push_back(session);
      session->start();
    }
    accept();
  });
}

void InterceptionServer::stop() {
  if (acceptor_) {
    boost::system::error_code ignored;
    acceptor_->close(ignored);
    acceptor_.reset();
    system_line(SystemLogLevel::info, "MitM Proxy Server stopped");
  }
  for (auto& weak : sessions_)
    if (auto s = weak.lock()) s->close();
  sessions_.clear();
}

std::size_t InterceptionServer::open_connections() const {
  std::size_t n = 0;
  for (const auto& weak : sessions_) n += weak.expired() ? 0 : 1;
  return n;
}

}  // namespace vindle::interception
