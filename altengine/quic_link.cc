#include "quic_link.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

#include "common/log.h"
#include "transport/quic/quic_connection.h"
#include "transport/quic/quic_tls.h"

namespace vc::alt {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

struct StreamState {
  std::deque<std::uint8_t> rx;
  bool fin = false;
  bool closed = false;  // gone on either side
  std::optional<Error> error;
  std::span<std::uint8_t> read_buf;
  ReadDone read_done;
  WriteDone write_done;
};

class Link;

class QuicStreamIo final : public ByteStream {
 public:
  QuicStreamIo(std::shared_ptr<Link> link, std::int64_t id, std::shared_ptr<StreamState> state)
      : link_(std::move(link)), id_(id), state_(std::move(state)) {}
  ~QuicStreamIo() override { close(); }
  void read_some(std::span<std::uint8_t> buf, ReadDone done) override;
  void write_all(std::span<const std::uint8_t> data, WriteDone done) override;
  void shutdown_write() override;
  void close() override;
  asio::any_io_executor executor() override;

 private:
  std::shared_ptr<Link> link_;
  std::int64_t id_;
  std::shared_ptr<StreamState> state_;
  bool closed_ = false;
};

class Link final : public QuicLink, public quic::ConnectionHandler, public std::enable_shared_from_this<Link> {
 public:
  Link(asio::any_io_executor ex, Options options)
      : ex_(ex), options_(std::move(options)), socket_(ex), resolver_(ex), timer_(ex) {}

  void start(Ready done) {
    done_ = std::move(done);
    auto self = shared_from_this();
    resolver_.async_resolve(options_.host, std::to_string(options_.port), udp::resolver::numeric_service,
                            [self](const boost::system::error_code& ec, udp::resolver::results_type results) {
                              if (ec || results.empty()) {
                                self->finish_connect(Error{self->options_.domain, -1,
                                                           ec ? ec.message() : "no address for the server"});
                                return;
                              }
                              self->open(results.begin()->endpoint());
                            });
  }

  void cancel() {
    asio::post(ex_, [self = shared_from_this()] {
      self->finish_connect(Error{self->options_.domain, -1, "Connection cancelled"});
      self->shutdown();
    });
  }

  std::optional<Error> open_stream(ByteStreamPtr& out) override { return open(out, false); }
  std::optional<Error> open_uni_stream(ByteStreamPtr& out) override { return open(out, true); }

  void close() override { shutdown(); }

  asio::any_io_executor executor() const override { return ex_; }
  void on_closed(std::function<void(const Error&)> handler) override { closed_handler_ = std::move(handler); }

  std::optional<Error> open(ByteStreamPtr& out, bool uni) {
    if (!conn_ || conn_->failed() || shut_) return Error{options_.domain, -1, "QUIC connection closed"};
    std::int64_t id = -1;
    if ((uni ? conn_->open_uni(&id) : conn_->open_bidi(&id)) != 0) return Error{options_.domain, -1, "No stream available"};
    auto state = std::make_shared<StreamState>();
    if (uni) state->fin = true;  // nothing comes back on it
    streams_[id] = state;
    out = std::make_unique<QuicStreamIo>(shared_from_this(), id, state);
    return std::nullopt;
  }

  // Stream operations (on the strand).
  void read(std::int64_t id, StreamState& s, std::span<std::uint8_t> buf, ReadDone done) {
    s.read_buf = buf;
    s.read_done = std::move(done);
    serve_read(id, s);
  }
  void write(std::int64_t id, StreamState& s, std::span<const std::uint8_t> data, WriteDone done) {
    if (s.closed || !conn_ || conn_->failed()) {
      post_write(std::move(done), s.error.value_or(Error{options_.domain, -1, "QUIC stream closed"}));
      return;
    }
    conn_->send(id, data.data(), data.size(), false);
    s.write_done = std::move(done);
    flush();
    maybe_complete_write(id, s);
  }
  void shutdown_write(std::int64_t id, StreamState& s) {
    if (s.closed || !conn_) return;
    conn_->send(id, nullptr, 0, true);
    flush();
  }
  void close_stream(std::int64_t id, StreamState& s) {
    if (!s.closed && conn_ && !conn_->failed()) conn_->reset_stream(id, 0);
    s.closed = true;
    fail_pending(s, Error{options_.domain, -1, "QUIC stream closed"});
    streams_.erase(id);
    flush();
    if (streams_.empty() && options_.close_when_idle) shutdown();
  }

 private:
  void open(const udp::endpoint& remote) {
    boost::system::error_code ec;
    socket_.open(remote.protocol(), ec);
    if (!ec) socket_.connect(remote, ec);
    if (ec) {
      finish_connect(Error{options_.domain, -1, ec.message()});
      return;
    }
    udp::endpoint local = socket_.local_endpoint(ec);
    std::string why;
    quic::TlsOptions tls;
    tls.server_name = options_.server_name.value_or(remote.address().to_string());
    tls.alpn = options_.alpn;
    tls.ca_file = options_.ca_file;
    tls.allow_insecure = options_.allow_insecure;
    conn_ = quic::QuicConnection::create(tls, quic::standard_profile(), local.data(), local.size(), remote.data(),
                                         remote.size(), this, &why);
    if (!conn_) {
      finish_connect(Error{options_.domain, -1, why});
      return;
    }
    receive();
    flush();
  }

  void finish_connect(std::optional<Error> error) {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    if (error) {
      done(error, nullptr);
      shutdown();
    } else {
      done(std::nullopt, shared_from_this());
    }
  }

  void receive() {
    auto self = shared_from_this();
    socket_.async_receive(asio::buffer(rx_), [self](const boost::system::error_code& ec, std::size_t n) {
      if (ec || self->shut_) return;
      if (self->conn_ && !self->conn_->on_packet(self->rx_.data(), n, vc_clock_now_ns())) {
        self->failed();
        return;
      }
      self->flush();
      self->wake_streams();
      self->receive();
    });
  }

  void flush() {
    if (!conn_ || shut_) return;
    if (!conn_->flush(vc_clock_now_ns(), [this](const std::uint8_t* p, std::size_t n) { send_packet(p, n); })) {
      failed();
      return;
    }
    arm_timer();
  }

  void send_packet(const std::uint8_t* p, std::size_t n) {
    boost::system::error_code ec;
    socket_.send(asio::buffer(p, n), 0, ec);  // a full socket buffer drops it, as a link would
  }

  void arm_timer() {
    std::uint64_t expiry = conn_->expiry();
    if (expiry == UINT64_MAX) return;
    std::uint64_t now = vc_clock_now_ns();
    auto wait = std::chrono::nanoseconds(expiry > now ? expiry - now : 0);
    timer_.expires_after(wait);
    auto self = shared_from_this();
    timer_.async_wait([self](const boost::system::error_code& ec) {
      if (ec || self->shut_ || !self->conn_) return;
      if (!self->conn_->on_timer(vc_clock_now_ns(),
                                 [&](const std::uint8_t* p, std::size_t n) { self->send_packet(p, n); })) {
        self->failed();
        return;
      }
      self->arm_timer();
      self->wake_streams();
    });
  }

  void failed() {
    std::string why = conn_ ? conn_->error_text() : "QUIC connection failed";
    Error e{options_.domain, -1, why.empty() ? "QUIC connection failed" : why};
    finish_connect(e);
    for (auto& [id, s] : streams_) {
      s->closed = true;
      s->error = e;
      fail_pending(*s, e);
    }
    shutdown();
  }

  void shutdown() {
    if (shut_) return;
    shut_ = true;
    if (closed_handler_) {
      auto handler = std::move(closed_handler_);
      closed_handler_ = nullptr;
      std::string why = conn_ ? conn_->error_text() : "";
      handler(Error{options_.domain, -1, why.empty() ? "QUIC connection closed" : why});
    }
    if (conn_ && !conn_->failed())
      conn_->close(vc_clock_now_ns(), [this](const std::uint8_t* p, std::size_t n) { send_packet(p, n); });
    boost::system::error_code ignored;
    timer_.cancel();
    resolver_.cancel();
    socket_.close(ignored);
    for (auto& [id, s] : streams_) {
      s->closed = true;
      fail_pending(*s, s->error.value_or(Error{options_.domain, -1, "QUIC connection closed"}));
    }
  }

  void post_write(WriteDone done, std::optional<Error> e) {
    asio::post(ex_, [done = std::move(done), e = std::move(e)] { done(e); });
  }

  void fail_pending(StreamState& s, const Error& e) {
    if (s.read_done) {
      auto d = std::move(s.read_done);
      s.read_done = nullptr;
      asio::post(ex_, [d = std::move(d), e] { d(e, 0); });
    }
    if (s.write_done) {
      auto d = std::move(s.write_done);
      s.write_done = nullptr;
      post_write(std::move(d), e);
    }
  }

  void serve_read(std::int64_t id, StreamState& s) {
    if (!s.read_done) return;
    if (!s.rx.empty()) {
      std::size_t n = std::min(s.read_buf.size(), s.rx.size());
      std::copy_n(s.rx.begin(), n, s.read_buf.begin());
      s.rx.erase(s.rx.begin(), s.rx.begin() + static_cast<std::ptrdiff_t>(n));
      if (conn_ && !shut_) {
        conn_->consume(id, n);
        flush();
      }
      auto d = std::move(s.read_done);
      s.read_done = nullptr;
      asio::post(ex_, [d = std::move(d), n] { d(std::nullopt, n); });
    } else if (s.fin) {
      auto d = std::move(s.read_done);
      s.read_done = nullptr;
      asio::post(ex_, [d = std::move(d)] { d(std::nullopt, 0); });
    } else if (s.closed) {
      fail_pending(s, s.error.value_or(Error{options_.domain, -1, "QUIC stream closed"}));
    }
  }

  void maybe_complete_write(std::int64_t id, StreamState& s) {
    if (!s.write_done || !conn_) return;
    if (conn_->unacked(id) >= kWriteHighMark) return;
    auto d = std::move(s.write_done);
    s.write_done = nullptr;
    post_write(std::move(d), std::nullopt);
  }

  void wake_streams() {
    for (auto& [id, s] : streams_) {
      serve_read(id, *s);
      maybe_complete_write(id, *s);
    }
  }

  // quic::ConnectionHandler (inside on_packet / on_timer, on the strand).
  void on_handshake_done() override { finish_connect(std::nullopt); }
  bool on_stream_data(std::int64_t id, const std::uint8_t* data, std::size_t length, bool fin) override {
    auto it = streams_.find(id);
    if (it == streams_.end()) {
      if (conn_) conn_->consume(id, length);
      return true;
    }
    it->second->rx.insert(it->second->rx.end(), data, data + length);
    if (fin) it->second->fin = true;
    return true;
  }
  void on_stream_close(std::int64_t id, std::uint64_t app_error) override {
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    if (app_error != 0 && !it->second->fin) it->second->error = Error{options_.domain, -1, "QUIC stream reset"};
    it->second->closed = true;
  }
  void on_datagram(const std::uint8_t*, std::size_t) override {}

  asio::any_io_executor ex_;
  Options options_;
  udp::socket socket_;
  udp::resolver resolver_;
  asio::steady_timer timer_;
  std::unique_ptr<quic::QuicConnection> conn_;
  std::array<std::uint8_t, 65536> rx_{};
  std::map<std::int64_t, std::shared_ptr<StreamState>> streams_;
  Ready done_;
  std::function<void(const Error&)> closed_handler_;
  bool shut_ = false;
};

class AcrossStrands final : public ByteStream {
 public:
  AcrossStrands(ByteStreamPtr inner, asio::any_io_executor caller)
      : inner_(std::shared_ptr<ByteStream>(inner.release())), inner_ex_(inner_->executor()), caller_(caller) {}
  ~AcrossStrands() override {
    // The inner stream ends on its own strand.
    asio::post(inner_ex_, [inner = std::move(inner_)] { inner->close(); });
  }
  void read_some(std::span<std::uint8_t> buf, ReadDone done) override {
    asio::post(inner_ex_, [inner = inner_, buf, caller = caller_, done = std::move(done)]() mutable {
      inner->read_some(buf, [caller, done = std::move(done)](std::optional<Error> e, std::size_t n) mutable {
        asio::post(caller, [done = std::move(done), e = std::move(e), n] { done(e, n); });
      });
    });
  }
  void write_all(std::span<const std::uint8_t> data, WriteDone done) override {
    asio::post(inner_ex_, [inner = inner_, data, caller = caller_, done = std::move(done)]() mutable {
      inner->write_all(data, [caller, done = std::move(done)](std::optional<Error> e) mutable {
        asio::post(caller, [done = std::move(done), e = std::move(e)] { done(e); });
      });
    });
  }
  void shutdown_write() override {
    asio::post(inner_ex_, [inner = inner_] { inner->shutdown_write(); });
  }
  void close() override {
    asio::post(inner_ex_, [inner = inner_] { inner->close(); });
  }
  asio::any_io_executor executor() override { return caller_; }

 private:
  std::shared_ptr<ByteStream> inner_;
  asio::any_io_executor inner_ex_;
  asio::any_io_executor caller_;
};

void QuicStreamIo::read_some(std::span<std::uint8_t> buf, ReadDone done) { link_->read(id_, *state_, buf, std::move(done)); }
void QuicStreamIo::write_all(std::span<const std::uint8_t> data, WriteDone done) {
  link_->write(id_, *state_, data, std::move(done));
}
void QuicStreamIo::shutdown_write() { link_->shutdown_write(id_, *state_); }
void QuicStreamIo::close() {
  if (closed_) return;
  closed_ = true;
  link_->close_stream(id_, *state_);
}
asio::any_io_executor QuicStreamIo::executor() { return link_->executor(); }

}  // namespace

ByteStreamPtr across_strands(ByteStreamPtr inner, asio::any_io_executor caller) {
  return std::make_unique<AcrossStrands>(std::move(inner), std::move(caller));
}

void QuicStreamUpstream::connect(asio::any_io_executor executor, const std::string& host, std::uint16_t port,
                                 ConnectDone done, std::function<void()>& cancel) {
  QuicLink::Options options = base_;
  options.host = host;
  options.port = port;
  QuicLink::connect(
      executor, std::move(options),
      [done = std::move(done)](std::optional<Error> error, std::shared_ptr<QuicLink> link) {
        if (error) return done(std::move(error), nullptr);
        ByteStreamPtr stream;
        if (auto e = link->open_stream(stream)) {
          link->close();
          return done(std::move(e), nullptr);
        }
        done(std::nullopt, std::move(stream));
      },
      cancel);
}

void QuicLink::connect(asio::any_io_executor executor, Options options, Ready done, std::function<void()>& cancel) {
  auto link = std::make_shared<Link>(executor, std::move(options));
  std::weak_ptr<Link> weak = link;
  cancel = [weak] {
    if (auto l = weak.lock()) l->cancel();
  };
  asio::post(executor, [link, done = std::move(done)]() mutable { link->start(std::move(done)); });
}

}  // namespace vc::alt
