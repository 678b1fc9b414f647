#include "backend.h"

#include "egress.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <utility>

#include "common/relay_direction.h"

namespace vc::alt {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kReadSize = 65536;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A dialled connection: the bytes the server sent after its reply come first,
// and a transforming session encodes writes and decodes reads.
class DialedStream final : public ByteStream {
 public:
  DialedStream(ByteStreamPtr inner, std::unique_ptr<Session> session, Bytes surplus, bool transform)
      : inner_(std::move(inner)), session_(std::move(session)), ready_(std::move(surplus)), transform_(transform) {}

  void read_some(std::span<std::uint8_t> buf, ReadDone done) override {
    if (ready_pos_ < ready_.size() || buf.empty()) {
      std::size_t n = std::min(buf.size(), ready_.size() - ready_pos_);
      std::copy_n(ready_.begin() + static_cast<std::ptrdiff_t>(ready_pos_), n, buf.begin());
      ready_pos_ += n;
      asio::post(inner_->executor(), [done = std::move(done), n] { done(std::nullopt, n); });
      return;
    }
    inbox_.resize(kReadSize);
    inner_->read_some(inbox_, [this, buf, done = std::move(done)](std::optional<Error> error, std::size_t n) mutable {
      if (error || n == 0) return done(std::move(error), 0);
      ready_.clear();
      ready_pos_ = 0;
      if (!transform_) {
        ready_.assign(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(n));
      } else if (session_->decode(std::span(inbox_.data(), n), ready_) != CodecResult::ok) {
        return done(Error{"Session", -1, "Decryption failed"}, 0);
      }
      read_some(buf, std::move(done));
    });
  }

  void write_all(std::span<const std::uint8_t> data, WriteDone done) override {
    if (!transform_) return inner_->write_all(data, std::move(done));
    outbox_.clear();
    if (session_->encode(data, outbox_) != CodecResult::ok) {
      asio::post(inner_->executor(), [done = std::move(done)] { done(Error{"Session", -1, "Encryption failed"}); });
      return;
    }
    inner_->write_all(outbox_, std::move(done));
  }

  void shutdown_write() override { inner_->shutdown_write(); }
  void close() override { inner_->close(); }
  asio::any_io_executor executor() override { return inner_->executor(); }

 private:
  ByteStreamPtr inner_;
  std::unique_ptr<Session> session_;
  Bytes ready_;
  std::size_t ready_pos_ = 0;
  Bytes inbox_;
  Bytes outbox_;
  bool transform_;
};

}  // namespace

CodecResult Session::encode(std::span<const std::uint8_t> in, Bytes& out) {
  out.insert(out.end(), in.begin(), in.end());
  return CodecResult::ok;
}

CodecResult Session::decode(std::span<const std::uint8_t> in, Bytes& out) {
  out.insert(out.end(), in.begin(), in.end());
  return CodecResult::ok;
}

std::string with_tag(const std::string& line, const std::string& tag) {
  std::string out = line;
  auto at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, tag);
  return out;
}

// One accepted connection through all its callbacks; every step runs on the
// client's strand.
class ListeningBackend::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<ListeningBackend> backend, StackConnectionPtr client, ConnectionInfo info)
      : backend_(std::move(backend)), client_(std::move(client)), info_(std::move(info)) {}

  void begin(ActivePtr active) {
    active_ = std::move(active);
    session_ = backend_->make_session(info_.host, info_.port);
    std::weak_ptr<Connection> weak = weak_from_this();
    active_->cancel = [weak, ex = client_->executor()] {
      asio::post(ex, [weak] {
        if (auto self = weak.lock()) self->cancel();
      });
    };
    auto self = shared_from_this();
    backend_->open_upstream(
        info_, client_->executor(),
        [self](std::optional<Error> error, ByteStreamPtr upstream) { self->connected(std::move(error), std::move(upstream)); },
        cancel_connect_);
  }

 private:
  void cancel() {
    if (ended_) return;
    if (cancel_connect_) cancel_connect_();
    finish(std::nullopt, false);
  }

  void connected(std::optional<Error> error, ByteStreamPtr upstream) {
    cancel_connect_ = nullptr;
    if (ended_) {
      if (upstream) upstream->close();
      return;
    }
    if (error) {
      backend_->log_upstream_failed(info_, *error);
      return finish(std::nullopt, false);
    }
    upstream_ = std::move(upstream);
    backend_->log_upstream_ready(info_);
    auto self = shared_from_this();
    session_->handshake(*upstream_, [self](std::optional<HandshakeFailure> failure, Bytes surplus) {
      if (self->ended_) return;
      if (failure) {
        self->backend_->log(LogLevel::error, with_tag(failure->line, self->info_.tag));
        return self->finish(std::nullopt, false);
      }
      self->start_relay(std::move(surplus));
    });
  }

  // Both directions run through the engine's relay pump in its lent form,
  // over asynchronous reads and sends: a direction's source has bytes once a
  // read completed into a buffer this connection owns (or the stack holds),
  // and its sink takes them by starting their send, the buffer left alone
  // until the send completes. The pump reads again only once the last read
  // left, so each direction holds what one read brought and no more.
  void start_relay(Bytes surplus) {
    client_buf_.resize(kReadSize);
    upstream_buf_.resize(kReadSize);
    held_reads_ = session_->plain() && client_->reads_held();
    pump_client();
    if (!surplus.empty()) {
      down_ = std::move(surplus);
      write_down();
    }
    pump_upstream();
  }

  // Client to upstream: one read, its send, then the next read, so a slow
  // upstream slows the client through the stack's window.
  void pump_client() {
    if (ended_ || client_busy_ || up_relay_.done()) return;
    client_busy_ = true;
    auto self = shared_from_this();
    if (held_reads_) {
      // Plain TCP from a stream that holds what it received: sent from
      // there, and released (the client's window reopening) once sent.
      client_->read_held([self](std::optional<Error> error, HeldBytes held) {
        self->client_busy_ = false;
        if (self->ended_) return;
        if (error) return self->finish(std::string("Failed"), true, error);
        self->client_read(held.bytes, std::move(held.release));
      });
      return;
    }
    // Plain TCP sends from the read buffer itself: it is not read into again
    // before the send completes.
    client_->read_some(client_buf_, [self](std::optional<Error> error, std::size_t n) {
      self->client_busy_ = false;
      if (self->ended_) return;
      if (error) return self->finish(std::string("Failed"), true, error);
      self->client_read(std::span<const std::uint8_t>(self->client_buf_.data(), n), nullptr);
    });
  }

  // What one client read brought goes through the pump: its send starts, or
  // (nothing: the client's end) the upstream's write side is shut.
  void client_read(std::span<const std::uint8_t> bytes, std::function<void()> release) {
    bytes_up_ += bytes.size();
    bool fresh = true;
    auto read = [&](std::uint8_t*, std::size_t room) -> ssize_t {
      if (!fresh) return 0;
      fresh = false;
      return bytes.empty() ? RelayDirection::kSourceEnded : static_cast<ssize_t>(room);
    };
    auto write = [&](const std::uint8_t* data, std::size_t n) -> ssize_t {
      return send_up(std::span<const std::uint8_t>(data, n), std::move(release)) ? static_cast<ssize_t>(n) : -1;
    };
    if (up_relay_.pump_lent(lent(bytes), bytes.size(), read, write) == RelayDirection::State::kEnded) client_ended();
  }

  // The source's bytes are already in the buffer lent to the pump (it only
  // counts them); an empty read lends a byte of nothing.
  std::uint8_t* lent(std::span<const std::uint8_t> bytes) {
    return bytes.empty() ? &nothing_ : const_cast<std::uint8_t*>(bytes.data());
  }

  void client_ended() {
    client_eof_ = true;
    upstream_->shutdown_write();
  }

  // Starts the send of one read's bytes, encoded first when the session
  // transforms (they stay valid until the send completes; release, if any,
  // runs then). False when they could not be encoded: the connection ended.
  bool send_up(std::span<const std::uint8_t> bytes, std::function<void()> release) {
    std::span<const std::uint8_t> wire = bytes;
    if (!session_->plain()) {
      up_.clear();
      if (session_->encode(bytes, up_) != CodecResult::ok) {
        backend_->log_encrypt_failed(info_);
        finish(std::nullopt, false);
        return false;
      }
      wire = up_;
    }
    if (auto* traffic = backend_->sinks().traffic) traffic->add_tx(wire.size());
    client_busy_ = true;
    auto self = shared_from_this();
    upstream_->write_all(wire, [self, release = std::move(release)](std::optional<Error> werror) {
      self->client_busy_ = false;
      if (release) release();
      if (self->ended_) return;
      if (werror) {
        self->backend_->log_send_error(self->info_, *werror);
        return self->finish(std::string("Failed"), true, werror);
      }
      self->pump_client();
    });
    return true;
  }

  // Upstream to client, two stages: while one decoded piece is being
  // written to the client, the next upstream read (and its decoding) runs;
  // a second decoded piece waits until the write is done, so at most two
  // pieces are held and a slow client slows the upstream reads.
  void pump_upstream() {
    if (ended_ || reading_up_ || !next_down_.empty()) return;
    reading_up_ = true;
    auto self = shared_from_this();
    upstream_->read_some(upstream_buf_, [self](std::optional<Error> error, std::size_t n) {
      self->reading_up_ = false;
      if (self->ended_) return;
      if (error || n == 0) {
        self->upstream_done_ = true;
        self->upstream_error_ = error;
        if (!self->writing_down_) self->end_download();
        return;
      }
      if (auto* traffic = self->backend_->sinks().traffic) traffic->add_rx(n);
      self->next_down_.clear();
      if (self->session_->decode(std::span(self->upstream_buf_.data(), n), self->next_down_) != CodecResult::ok) {
        self->backend_->log_decrypt_failed(self->info_, n);
        return self->finish(std::nullopt, false);
      }
      self->backend_->log_decrypted(self->info_, self->next_down_.size());
      if (!self->writing_down_ && !self->next_down_.empty()) {
        std::swap(self->down_, self->next_down_);
        self->next_down_.clear();
        self->write_down();
      }
      self->pump_upstream();
    });
  }

  // One decoded piece through the pump: its write to the client starts.
  void write_down() {
    bool fresh = true;
    auto read = [&](std::uint8_t*, std::size_t room) -> ssize_t {
      if (!fresh) return 0;
      fresh = false;
      return static_cast<ssize_t>(room);
    };
    auto write = [this](const std::uint8_t* data, std::size_t n) -> ssize_t {
      start_write_down(std::span<const std::uint8_t>(data, n));
      return static_cast<ssize_t>(n);
    };
    down_relay_.pump_lent(lent(down_), down_.size(), read, write);
  }

  void start_write_down(std::span<const std::uint8_t> piece) {
    writing_down_ = true;
    auto self = shared_from_this();
    client_->write_all(piece, [self](std::optional<Error> error) {
      self->writing_down_ = false;
      if (self->ended_) return;
      if (error) {
        self->backend_->log(LogLevel::error, "[" + self->info_.tag + "] lwIP write error: " + error->text);
        return self->finish(std::string("Failed"), true, error);
      }
      self->bytes_down_ += self->down_.size();
      if (!self->next_down_.empty()) {
        std::swap(self->down_, self->next_down_);
        self->next_down_.clear();
        self->write_down();
      } else if (self->upstream_done_) {
        return self->end_download();
      }
      self->pump_upstream();
    });
  }

  // The upstream ended and everything it sent reached the client: the
  // pump's source ends.
  void end_download() {
    auto read = [](std::uint8_t*, std::size_t) -> ssize_t { return RelayDirection::kSourceEnded; };
    auto write = [](const std::uint8_t*, std::size_t) -> ssize_t { return -1; };
    if (down_relay_.pump_lent(&nothing_, 0, read, write) != RelayDirection::State::kEnded) return;
    backend_->log_relay_end(info_, upstream_error_);
    finish(std::string(upstream_error_ ? "Failed" : "Closed"), true, upstream_error_);
  }

  // The one end of the connection: closes both sides, unregisters the
  // upstream, lowers the open count and, after a relay, stores the record.
  void finish(std::optional<std::string> status, bool relayed, std::optional<Error> = std::nullopt) {
    if (ended_) return;
    ended_ = true;
    client_->close();
    if (upstream_) upstream_->close();
    if (backend_->drop_active(active_)) {
      if (auto* traffic = backend_->sinks().traffic) traffic->lower_active();
    }
    if (!relayed || !status) return;
    ConnectionRecord record;
    record.id = random_uuid();
    record.timestamp_ms = now_ms();
    record.domain = info_.host;
    record.port = info_.port;
    record.status = *status;
    record.bytes_up = bytes_up_;
    record.bytes_down = bytes_down_;
    backend_->fill_record(info_, record);
    if (backend_->sinks().record) backend_->sinks().record(record);
  }

  std::shared_ptr<ListeningBackend> backend_;
  StackConnectionPtr client_;
  ConnectionInfo info_;
  ActivePtr active_;
  std::unique_ptr<Session> session_;
  std::function<void()> cancel_connect_;
  ByteStreamPtr upstream_;
  Bytes client_buf_, upstream_buf_, up_, down_, next_down_;
  RelayDirection up_relay_, down_relay_;
  std::uint8_t nothing_ = 0;
  std::uint64_t bytes_up_ = 0, bytes_down_ = 0;
  std::optional<Error> upstream_error_;
  bool held_reads_ = false;
  bool client_busy_ = false;  // a client read or its send is under way
  bool reading_up_ = false;
  bool writing_down_ = false;
  bool upstream_done_ = false;
  bool client_eof_ = false;
  bool ended_ = false;
};

ListeningBackend::ListeningBackend(BackendContext context, FrameValues values)
    : context_(std::move(context)), values_(std::move(values)) {}

ListeningBackend::~ListeningBackend() {
  if (listener_) listener_->close();
}

void ListeningBackend::log(LogLevel level, const std::string& text) const {
  if (context_.sinks.log) context_.sinks.log(level, values_.class_name, text);
}

void ListeningBackend::file_log(std::string_view level, const std::string& text) const {
  if (context_.sinks.file_log) context_.sinks.file_log(level, text);
}

void ListeningBackend::log_starting(const std::string& name, const std::string& host, std::uint16_t port,
                                    const std::string& file_tag, const std::string& file_details) const {
  const std::string to = host + ":" + std::to_string(port);
  log(LogLevel::info, "Starting " + name + " backend → " + to);
  if (!file_tag.empty()) file_log("INFO", file_tag + ": starting backend → " + to + file_details);
}

std::optional<Error> ListeningBackend::start() {
  log_start();
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address_v4("0.0.0.0", ec);
  if (ec) return Error{values_.class_name, 1, "Invalid bind address"};
  std::unique_ptr<StackListener> listener;
  if (auto error = context_.stack.bind(address, 1080, listener)) return error;
  listener_ = std::move(listener);
  std::weak_ptr<ListeningBackend> weak = weak_from_this();
  if (auto error = listener_->listen(values_.backlog, [weak](StackConnectionPtr client) {
        if (auto self = weak.lock()) self->accept(std::move(client));
      })) {
    return error;
  }
  log_listening();
  return std::nullopt;
}

void ListeningBackend::stop() {
  if (listener_) {
    listener_->close();
    listener_.reset();
  }
  std::vector<ActivePtr> open;
  {
    std::lock_guard<std::mutex> guard(lock_);
    open = active_;
  }
  for (const auto& entry : open) {
    if (entry->cancel) entry->cancel();
  }
  log_stop();
}

std::size_t ListeningBackend::active_count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return active_.size();
}

void ListeningBackend::add_active(const ActivePtr& entry) {
  std::lock_guard<std::mutex> guard(lock_);
  active_.push_back(entry);
}

bool ListeningBackend::drop_active(const ActivePtr& entry) {
  std::lock_guard<std::mutex> guard(lock_);
  std::size_t before = active_.size();
  drop_identical(active_, entry);
  return active_.size() != before;
}

void ListeningBackend::log_limit(const ConnectionInfo& info, std::size_t) {
  log(LogLevel::error, "[" + info.tag + "] Connection limit reached, rejecting");
}

void ListeningBackend::log_stop() {
  if (!values_.lines.stopped.empty()) log(LogLevel::info, values_.lines.stopped);
}

void ListeningBackend::log_accepted(const ConnectionInfo& info) {
  const ConnectionLines& lines = values_.lines;
  if (!lines.via.empty()) log(LogLevel::info, "[" + info.tag + "] Proxying via " + lines.via);
  if (!lines.file.empty()) file_log("INFO", lines.file + "new connection " + info.tag);
}

void ListeningBackend::log_upstream_failed(const ConnectionInfo& info, const Error& error) {
  const ConnectionLines& lines = values_.lines;
  log(LogLevel::error, "[" + info.tag + "] " + lines.failed + error.text);
  if (!lines.failed_file.empty())
    file_log("ERROR", lines.file + "[" + info.tag + "] " + lines.failed_file + error.text);
}

void ListeningBackend::log_upstream_ready(const ConnectionInfo& info) {
  const ConnectionLines& lines = values_.lines;
  if (!lines.ready.empty()) log(LogLevel::debug, "[" + info.tag + "] " + lines.ready);
  if (!lines.ready_file.empty()) file_log("INFO", lines.file + "[" + info.tag + "] " + lines.ready_file);
}

void ListeningBackend::log_send_error(const ConnectionInfo& info, const Error& error) {
  log(LogLevel::error, "[" + info.tag + "] NWConnection send error: " + error.text);
}

void ListeningBackend::log_relay_end(const ConnectionInfo& info, const std::optional<Error>& error) {
  if (error) log(LogLevel::debug, "[" + info.tag + "] Remote connection ended with error: " + error->text);
}

void ListeningBackend::accept(StackConnectionPtr client) {
  auto address = client->local_address();
  auto port = client->local_port();
  if (!address || !port) {
    log(LogLevel::error, "No local address/port for accepted connection — dropping");
    client->close();
    return;
  }
  ConnectionInfo info;
  info.ip = address->to_string();
  info.port = *port;
  info.host = info.ip;
  if (context_.sinks.fake_domain) {
    if (auto domain = context_.sinks.fake_domain(info.ip)) info.host = *domain;
  }
  info.tag = info.ip + ":" + std::to_string(info.port) + " → " + info.host + ":" + std::to_string(info.port);
  if (values_.cap) {
    std::size_t count = active_count();
    if (count >= *values_.cap) {
      log_limit(info, count);
      client->close();
      return;
    }
  }
  log_accepted(info);
  auto entry = std::make_shared<Active>();
  add_active(entry);
  if (auto* traffic = context_.sinks.traffic) traffic->raise_active();
  auto connection = std::make_shared<Connection>(shared_from_this(), std::move(client), std::move(info));
  connection->begin(entry);
}

void post_dial_error(const asio::any_io_executor& executor, Error error, DialDone done) {
  asio::post(executor, [done = std::move(done), error = std::move(error)] { done(error, nullptr); });
}

void DialingBackend::dial(const std::string& host, std::uint16_t port, DialDone done) {
  dial_on(asio::make_strand(io()), host, port, std::move(done));
}

EgressKind DialingBackend::upstream_egress() const { return direct_egress(); }

void DialingBackend::log_upstream_road(const std::optional<Error>& error) {
  if (error) log(LogLevel::error, "Upstream relay NWConnection failed: " + error->text);
  else log(LogLevel::info, "Upstream relay NWConnection ready");
}

void DialingBackend::relay_upstream(std::shared_ptr<EgressChannel> channel, const std::string& host,
                                    std::uint16_t port, std::function<void(std::shared_ptr<EgressHandler>)> attach) {
  std::weak_ptr<ListeningBackend> weak = weak_from_this();
  dial(host, port, [weak, channel, host, port, attach = std::move(attach)](std::optional<Error> error,
                                                                           ByteStreamPtr stream) {
    auto self = std::static_pointer_cast<DialingBackend>(weak.lock());
    if (!self) {
      if (stream) stream->close();
      channel->close();
      return;
    }
    self->log_upstream_road(error);
    if (error) {
      channel->close();
      if (auto* traffic = self->sinks().traffic) traffic->lower_active();
      return;
    }
    attach(std::make_shared<EgressHandler>(std::move(stream), self->upstream_egress(), host, port, channel,
                                           self->sinks()));
  });
}

void ListeningBackend::open_upstream(const ConnectionInfo& info, asio::any_io_executor executor, ConnectDone done,
                                     std::function<void()>& cancel) {
  connect_server(std::move(executor), upstream_endpoint(info), std::move(done), cancel);
}

void ListeningBackend::connect_server(asio::any_io_executor executor, const Endpoint& server, ConnectDone done,
                                      std::function<void()>& cancel) {
  connector().connect(std::move(executor), server.host, server.port, std::move(done), cancel);
}

void ListeningBackend::dial_through(asio::any_io_executor executor, const Endpoint& server, const std::string& host,
                                    std::uint16_t port, DialDone done) {
  struct Dial {
    ActivePtr entry = std::make_shared<Active>();
    std::unique_ptr<Session> session;
    ByteStreamPtr stream;
    std::function<void()> cancel_connect;
    DialDone done;
    bool completed = false;
  };
  auto dial = std::make_shared<Dial>();
  dial->session = make_dial_session(host, port);
  dial->done = std::move(done);
  std::weak_ptr<ListeningBackend> weak_backend = weak_from_this();
  // Completes once and unregisters the connection: from here the caller owns it.
  auto complete = [weak_backend](const std::shared_ptr<Dial>& d, std::optional<Error> error, ByteStreamPtr stream) {
    if (d->completed) return;
    d->completed = true;
    if (auto backend = weak_backend.lock()) backend->drop_active(d->entry);
    d->entry->cancel = nullptr;
    auto finish = std::move(d->done);
    finish(std::move(error), std::move(stream));
  };
  std::weak_ptr<Dial> weak_dial = dial;
  std::string domain = values_.class_name;
  dial->entry->cancel = [weak_dial, executor, complete, domain] {
    asio::post(executor, [weak_dial, complete, domain] {
      auto d = weak_dial.lock();
      if (!d || d->completed) return;
      if (d->cancel_connect) d->cancel_connect();
      if (d->stream) d->stream->close();
      complete(d, Error{domain, -1, "Connection cancelled"}, nullptr);
    });
  };
  add_active(dial->entry);
  connect_server(
      executor, server,
      [dial, complete, domain](std::optional<Error> error, ByteStreamPtr stream) {
        dial->cancel_connect = nullptr;
        if (dial->completed) {
          if (stream) stream->close();
          return;
        }
        if (error) return complete(dial, std::move(error), nullptr);
        dial->stream = std::move(stream);
        dial->session->handshake(*dial->stream, [dial, complete, domain](std::optional<HandshakeFailure> failure,
                                                                         Bytes surplus) {
          if (dial->completed) return;
          if (failure) {
            dial->stream->close();
            if (failure->error.domain.empty()) failure->error.domain = domain;
            return complete(dial, std::move(failure->error), nullptr);
          }
          bool transform = dial->session->transforms_bytes();
          complete(dial, std::nullopt, std::make_unique<DialedStream>(std::move(dial->stream), std::move(dial->session),
                                                                std::move(surplus), transform));
        });
      },
      dial->cancel_connect);
}

ServerBackend::ServerBackend(BackendContext context, FrameValues frame, Endpoint server)
    : DialingBackend(std::move(context), std::move(frame)), server_(std::move(server)) {}

void ServerBackend::dial_on(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port,
                            DialDone done) {
  if (auto error = dial_refusal()) return post_dial_error(executor, std::move(*error), std::move(done));
  dial_through(std::move(executor), server_, host, port, std::move(done));
}

Endpoint ServerBackend::upstream_endpoint(const ConnectionInfo&) const { return server_; }

void ServerBackend::fill_record(const ConnectionInfo& info, ConnectionRecord& record) const {
  record.source_ip = info.ip;
  record.destination_ip = server_.host;
  record.policy = "proxy";
}

}  // namespace vc::alt
