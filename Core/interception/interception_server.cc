#include "interception/interception_server.h"

#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>

#include "common/log.h"
#include "common/relay_direction.h"
#include "interception/relay_services.h"
#include "mitm/client_hello.h"
#include "mitm/intercept_services.h"
#include "mitm/intercept_state.h"
#include "mitm/mitm_session.h"
#include "stream/stream.h"
#include "support/system_log.h"
#include "vindlecore/interception_tls.h"

namespace vindle::interception {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kSubsystem = "com.tassowe.vindleproxy.core";
constexpr std::string_view kCategory = "MitMProxyServer";
constexpr std::size_t kReadSize = 16384;
// Bytes waiting for one socket above which the session is not asked for more.
constexpr std::size_t kQueueHigh = 262144;
// Reads of the session's bytes for the client per pump: the rest waits for
// the next pump, after the client's queue started going out.
constexpr int kReadsPerPump = 16;

// The one thread message scripts run on, for every server of the process:
// the scripting engine takes one message at a time.
asio::thread_pool& script_thread() {
  static asio::thread_pool pool(1);
  return pool;
}

void system_line(SystemLogLevel level, const std::string& text) { systemLog(kSubsystem, kCategory, level, text); }

// One socket's outgoing bytes: those queued go out in one write once the
// write in flight is done.
struct Writer {
  explicit Writer(tcp::socket& s) : socket(s) {}
  std::size_t held() const { return queued.size() + sending.size(); }
  bool idle() const { return !busy && queued.empty(); }
  tcp::socket& socket;
  Bytes queued;
  Bytes sending;
  bool busy = false;
};

// The session's origin side in memory: it reads what came from the upstream
// socket and writes into that socket's queue, which takes nothing while it
// holds kQueueHigh or more.
class OriginBytes final : public vc::LayerBase<OriginBytes> {
 public:
  explicit OriginBytes(Writer& out) : out_(out) { bind_optional(); }

  ssize_t read(uint8_t* buffer, size_t capacity) {
    std::size_t n = std::min(capacity, in.size() - taken);
    if (n == 0) return ended ? VC_IO_FAILED : 0;
    std::copy_n(in.data() + taken, n, buffer);
    taken += n;
    if (taken == in.size()) {
      in.clear();
      taken = 0;
    }
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const uint8_t* bytes, size_t length) {
    if (shut) return VC_IO_WRITE_CLOSED;
    if (out_.held() >= kQueueHigh) return 0;
    out_.queued.insert(out_.queued.end(), bytes, bytes + length);
    return static_cast<ssize_t>(length);
  }
  void shutdown_write() { shut = true; }
  bool drained() const { return taken == in.size(); }

  Bytes in;               // from the upstream socket
  std::size_t taken = 0;  // of `in`, read by the session
  bool ended = false;     // the upstream socket's stream ended
  bool shut = false;      // the session ended its writes toward the origin

 private:
  Writer& out_;
};

}  // namespace

// What every connection of one server reads: its options, and the
// interception state its sessions count in (rules, limits, captures).
struct InterceptionServer::Shared {
  explicit Shared(const ServerOptions& o)
      : options(o), interception(o.interception != nullptr ? o.interception : &own), state(*interception) {
    apply_services(options.services, state);
    log_to(log, options.services);  // the relay's lines (refusals, rewrites, scripts) go to the file log
  }
  ServerOptions options;
  vc::LogSink log;  // named on this server's thread while a handler runs
  vc::mitm::InterceptServices own;  // without the host's: no root
  vc::mitm::InterceptServices* interception;
  vc::mitm::InterceptState state;
};

class InterceptionServer::Session final : public std::enable_shared_from_this<Session>, vc::mitm::MessageScript {
 public:
  Session(tcp::socket client, std::shared_ptr<Shared> shared)
      : shared_(std::move(shared)),
        options_(shared_->options),
        client_(std::move(client)),
        upstream_(client_.get_executor()),
        resolver_(client_.get_executor()),
        deadline_(client_.get_executor()),
        to_client_(client_),
        to_upstream_(upstream_) {}

  void start() {
    // Until both handshakes are done a connection may not linger.
    deadline_.expires_after(options_.setup_timeout);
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
  void file_line(std::string_view level, const std::string& text) {
    if (options_.services.log) options_.services.log(level, text);
  }

  std::string where() const { return host_ + ":" + std::to_string(options_.upstream_port); }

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

  // Ends both sides once what is queued for each has been written.
  void finish_after_writes() {
    closing_ = true;
    if (to_client_.idle() && to_upstream_.idle()) finish();
  }

  // --- waiting for the name ---

  void read_peek() {
    auto self = shared_from_this();
    client_.async_read_some(asio::buffer(client_buf_), [self](boost::system::error_code ec, std::size_t n) {
      vc::LogScope log(&self->shared_->log);  // the relay's layers log to the server's file log
      if (self->closed_) return;
      if (ec || n == 0) return self->finish();
      self->client_in_.insert(self->client_in_.end(), self->client_buf_.begin(), self->client_buf_.begin() + n);
      self->on_peek();
    });
  }

  void on_peek() {
    vc::mitm::PeekResult r = vc::mitm::peek_server_name(client_in_);
    if (r.state == vc::mitm::PeekState::need_more) return read_peek();
    if (r.state == vc::mitm::PeekState::refused) {
      system_line(SystemLogLevel::error, "No usable SNI in the first TLS record (" + r.reason + "), closing connection");
      file_line("WARN", "[MITM] no SNI in " + std::to_string(client_in_.size()) + "B \u2014 closing");
      return finish();
    }
    host_ = r.name;
    system_line(SystemLogLevel::info, "Intercepted connection for SNI: " + where());
    file_line("INFO", "[MITM] intercept " + where());
    auto self = shared_from_this();
    resolver_.async_resolve(host_, std::to_string(options_.upstream_port),
                            [self](boost::system::error_code ec, tcp::resolver::results_type results) {
                              vc::LogScope log(&self->shared_->log);  // the relay's layers log to the server's file log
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
    std::uint32_t mark = options_.bypass_mark;
    if (mark != 0 && ::setsockopt(upstream_.native_handle(), SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
      return try_connect(i + 1, "cannot set the bypass mark");
    }
    auto self = shared_from_this();
    upstream_.async_connect(endpoint, [self, i](boost::system::error_code error) {
      vc::LogScope log(&self->shared_->log);  // the relay's layers log to the server's file log
      if (self->closed_) return;
      if (error) return self->try_connect(i + 1, error.message());
      self->start_session();
    });
  }

  void upstream_failed(const std::string& why) {
    upstream_failure_lines(why);
    finish();
  }
  void upstream_failure_lines(const std::string& why) {
    system_line(SystemLogLevel::error, "MitM upstream connect to " + where() + " failed: " + why);
    file_line("ERROR", "[MITM] upstream connect " + where() + " failed: " + why);
  }

  // Why the session's handshakes failed, in the server's lines.
  void setup_failure_lines(vc_stream_t* s) {
    vc::mitm::SetupFailure failure = vc::mitm::setup_failure(s);
    if (failure.side == vc::mitm::SetupFailure::kOrigin) return upstream_failure_lines(failure.reason);
    if (failure.side == vc::mitm::SetupFailure::kNone) failure.reason = "the connection ended";
    system_line(SystemLogLevel::error, "MitM client TLS handshake for " + host_ + " failed: " + failure.reason);
    file_line("ERROR", "[MITM] client TLS handshake failed " + host_ + ": " + failure.reason);
  }

  // --- the session ---

  void start_session() {
    system_line(SystemLogLevel::info, "MitM upstream connected to " + where());
    file_line("INFO", "[MITM] upstream connected " + where());
    vc::mitm::SessionOptions session_options;
    session_options.trust_file = options_.trust_file.c_str();
    session_options.script = options_.services.script != nullptr ? this : nullptr;
    auto origin = std::make_unique<OriginBytes>(to_upstream_);
    vc_stream_t* session =
        vc::mitm::new_session(shared_->state, origin->record(), host_.c_str(), options_.upstream_port, session_options);
    if (session == nullptr) {
      std::string why = vc_mitm_ca_installed(shared_->interception) ? "no leaf for the host" : "no interception root";
      system_line(SystemLogLevel::error, "Failed to initialize MitM client TLS for " + host_ + ": " + why);
      file_line("ERROR", "[MITM] client TLS init failed " + host_ + ": " + why);
      return finish();  // the upstream connection ends with it
    }
    origin_ = origin.release();  // the session's now
    session_.reset(session);
    pump();
  }

  // Moves what can move now between the sockets' bytes and the session,
  // then reads a socket again once the session took all it gave.
  void pump() {
    if (closed_ || !session_) return;
    vc_stream_t* s = session_.get();
    bool over = false;
    while (taken_ < client_in_.size() && !over) {
      ssize_t n = s->write(s, client_in_.data() + taken_, client_in_.size() - taken_);
      if (n <= 0) {
        over = n < 0;
        break;
      }
      taken_ += static_cast<std::size_t>(n);
    }
    if (taken_ == client_in_.size()) {
      client_in_.clear();
      taken_ = 0;
    }
    // The session's bytes for the client, while the client's queue has room.
    bool quiet = false;  // the session had nothing more for the client
    to_client_relay_.pump(
        [s, &quiet](uint8_t* buffer, size_t capacity) {
          ssize_t n = s->read(s, buffer, capacity);
          quiet = n == 0;
          return n < 0 ? vc::RelayDirection::kSourceEnded : n;
        },
        [this](const uint8_t* bytes, size_t length) -> ssize_t {
          if (to_client_.held() >= kQueueHigh) return 0;
          to_client_.queued.insert(to_client_.queued.end(), bytes, bytes + length);
          return static_cast<ssize_t>(length);
        },
        kReadsPerPump);
    over = over || to_client_relay_.done();
    quiet = quiet && to_client_relay_.held() == 0;
    if (!established_ && !over && s->handshake(s) == 0) {
      established_ = true;
      deadline_.cancel();
      system_line(SystemLogLevel::info, "MitM relay pipeline ready for " + where());
      file_line("INFO", "[MITM] relay ready " + where());
    }
    if (over && !established_ && !closing_) setup_failure_lines(s);
    write(to_client_);
    write(to_upstream_);
    if (closed_) return;
    bool drained = client_in_.empty() && origin_->drained();
    if (over || closing_ || ((client_ended_ || origin_->ended) && quiet && drained)) return finish_after_writes();
    if (!client_reading_ && client_in_.empty() && !client_ended_) read_client();
    if (!upstream_reading_ && origin_->drained() && !origin_->ended) read_upstream();
  }

  void write(Writer& w) {
    if (closed_ || w.busy) return;
    if (w.queued.empty()) {
      if (&w == &to_upstream_ && origin_->shut && !upstream_shut_) {
        upstream_shut_ = true;
        boost::system::error_code ignored;
        upstream_.shutdown(tcp::socket::shutdown_send, ignored);
      }
      return;
    }
    w.sending.swap(w.queued);
    w.busy = true;
    auto self = shared_from_this();
    asio::async_write(w.socket, asio::buffer(w.sending), [self, &w](boost::system::error_code ec, std::size_t) {
      vc::LogScope log(&self->shared_->log);  // the relay's layers log to the server's file log
      w.busy = false;
      w.sending.clear();
      if (self->closed_) return;
      if (ec) return self->finish();
      self->pump();
    });
  }

  // One read of `from` into `buffer`: the bytes go to the end of `into`, an
  // error or the end of the stream to `ended`; then a pump.
  template <class Ended>
  void read_into(tcp::socket& from, std::array<std::uint8_t, kReadSize>& buffer, bool& reading, Bytes& into,
                 Ended ended) {
    reading = true;
    from.async_read_some(asio::buffer(buffer), [self = shared_from_this(), &buffer, &reading, &into, ended](
                                                   boost::system::error_code ec, std::size_t n) {
      vc::LogScope log(&self->shared_->log);  // the relay's layers log to the server's file log
      reading = false;
      if (self->closed_) return;
      if (ec || n == 0) {
        ended(*self);
      } else {
        into.insert(into.end(), buffer.begin(), buffer.begin() + n);
      }
      self->pump();
    });
  }

  void read_client() {
    read_into(client_, client_buf_, client_reading_, client_in_, [](Session& session) {
      session.client_ended_ = true;
      vc_stream_t* s = session.session_.get();
      s->shutdown_write(s);
    });
  }

  void read_upstream() {
    read_into(upstream_, upstream_buf_, upstream_reading_, origin_->in,
              [](Session& session) { session.origin_->ended = true; });
  }

  // The session's message script: the message is copied out and judged on
  // the scripts' own thread, so that a script that takes its time holds only
  // its own message, never this thread and the other connections on it. The
  // verdict comes back to this thread.
  //
  // Each message waits at most script_wait for its verdict, its turn behind
  // other connections' messages included: a slow script run holds up the
  // messages behind it that long at most, and a message whose wait is over
  // before its turn is not run at all, so no backlog builds up.
  vc::mitm::ScriptResult run(const Message& message) override {
    std::optional<ScriptedMessage> scripted = ScriptedMessage::of(message);
    if (!scripted) return {};
    auto self = shared_from_this();
    auto executor = client_.get_executor();
    const bool response = scripted->response();
    // Set on this thread by whichever comes first: the verdict or the wait's end.
    auto settled = std::make_shared<bool>(false);
    auto wait = std::make_shared<asio::steady_timer>(executor, options_.script_wait);
    auto expired = std::make_shared<std::atomic<bool>>(false);
    wait->async_wait([self, settled, expired, response](boost::system::error_code ec) {
      vc::LogScope log(&self->shared_->log);  // the relay's layers log to the server's file log
      if (ec || *settled) return;
      *settled = true;
      expired->store(true);
      if (self->closed_) return;
      self->file_line("ERROR", "[SCRIPT] no verdict in time for " + self->host_ + ": the message goes on unchanged");
      vc::mitm::resume_message(self->session_.get(), response, vc::mitm::ScriptResult{});
      self->pump();
    });
    asio::post(script_thread(), [self, executor, settled, expired, wait, response,
                                 scripted = std::move(*scripted)]() mutable {
      std::optional<vc::mitm::ScriptResult> result;
      if (!expired->load()) result = scripted.judge(*self->options_.services.script);
      // The session goes back to its own thread whole: were the scripts'
      // thread left holding the last reference, the session (its sockets
      // and timer) would end there, possibly after its loop is gone.
      asio::post(executor, [self = std::move(self), settled, wait, result = std::move(result), response]() mutable {
        vc::LogScope log(&self->shared_->log);  // the relay's layers log to the server's file log
        if (*settled || !result) return;
        *settled = true;
        wait->cancel();
        if (self->closed_) return;
        vc::mitm::resume_message(self->session_.get(), response, *result);
        self->pump();
      });
    });
    vc::mitm::ScriptResult pending;
    pending.action = vc::mitm::kScriptPending;
    return pending;
  }

  std::shared_ptr<Shared> shared_;
  const ServerOptions& options_;
  tcp::socket client_;
  tcp::socket upstream_;
  tcp::resolver resolver_;
  asio::steady_timer deadline_;
  std::vector<tcp::resolver::results_type::value_type> endpoints_;
  Writer to_client_;
  Writer to_upstream_;
  vc::StreamPtr session_;         // made once the upstream is connected
  OriginBytes* origin_ = nullptr;  // the session's inner stream, owned by it
  std::array<std::uint8_t, kReadSize> client_buf_{};
  std::array<std::uint8_t, kReadSize> upstream_buf_{};
  vc::RelayDirection to_client_relay_{kReadSize};
  Bytes client_in_;  // the client's bytes the session has not taken yet (the ClientHello first)
  std::size_t taken_ = 0;
  std::string host_;
  bool client_reading_ = false;
  bool upstream_reading_ = false;
  bool client_ended_ = false;
  bool upstream_shut_ = false;
  bool established_ = false;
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
  shared_ = std::make_shared<Shared>(options_);
  std::uint16_t port = acceptor_->local_endpoint().port();
  system_line(SystemLogLevel::info, "MitM Proxy Server listening on 127.0.0.1:" + std::to_string(port));
  accept();
  return port;
}

void InterceptionServer::accept() {
  std::weak_ptr<bool> alive = alive_;
  auto shared = shared_;
  acceptor_->async_accept([this, alive, shared](boost::system::error_code ec, tcp::socket socket) {
    if (alive.expired() || !acceptor_ || !acceptor_->is_open()) return;
    if (!ec) {
      auto session = std::make_shared<Session>(std::move(socket), shared);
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
