#include "hysteria2_backend.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <deque>

#include "h3_connect.h"
#include "quic_commands.h"
#include "quic_link.h"

namespace vc::alt {

namespace asio = boost::asio;

namespace {

constexpr const char* kDomain = "Hysteria2";
constexpr const char* kCategory = "Hysteria2Backend";
constexpr std::chrono::milliseconds kFirstRetry{2000};
constexpr std::chrono::milliseconds kLastRetry{30000};

void file_line(const Sinks& sinks, std::string_view level, const std::string& text) {
  if (sinks.file_log) sinks.file_log(level, "Hysteria2: " + text);
}

// The CONNECT exchange on one request stream. Its state lives in a shared
// record, so completions that arrive after the flow let the session go find
// it still there.
class ConnectSession final : public Session {
 public:
  ConnectSession(std::string host, std::uint16_t port, std::string auth, std::chrono::milliseconds timeout,
                 Sinks sinks)
      : state_(std::make_shared<State>()) {
    state_->host = std::move(host);
    state_->port = port;
    state_->auth = std::move(auth);
    state_->timeout = timeout;
    state_->sinks = std::move(sinks);
  }
  ~ConnectSession() override {
    state_->done = nullptr;
    if (state_->timer) state_->timer->cancel();
  }

  void handshake(ByteStream& upstream, HandshakeDone done) override {
    auto s = state_;
    s->stream = &upstream;
    s->done = std::move(done);
    if (!safe_protocol_text(s->host)) return fail(s, Error{kDomain, -1, "Invalid target host"});
    s->request = h3::build_connect(s->host, s->port, s->auth);
    std::string target = s->host + ":" + std::to_string(s->port);
    file_line(s->sinks, "INFO", "CONNECT → " + target + " (" + std::to_string(s->request.frame.size()) +
                                    "B) hex: " + h3::loggable_hex(s->request));
    s->timer = std::make_shared<asio::steady_timer>(upstream.executor());
    s->timer->expires_after(s->timeout);
    s->timer->async_wait([s](const boost::system::error_code& ec) {
      if (ec || !s->done) return;
      file_line(s->sinks, "ERROR", "CONNECT timed out for " + s->host + ":" + std::to_string(s->port));
      fail(s, Error{kDomain, -3, "CONNECT timed out"});
    });
    upstream.write_all(s->request.frame, [s](std::optional<Error> error) {
      if (!s->done) return;
      if (error) return fail(s, *error);
      read(s);
    });
  }

 private:
  struct State {
    std::string host;
    std::uint16_t port = 0;
    std::string auth;
    std::chrono::milliseconds timeout{0};
    Sinks sinks;
    h3::ConnectRequest request;
    ByteStream* stream = nullptr;
    HandshakeDone done;
    h3::ConnectAnswerReader reader;
    std::array<std::uint8_t, 4096> buffer{};
    std::shared_ptr<asio::steady_timer> timer;
  };

  static void finish(const std::shared_ptr<State>& s, std::optional<HandshakeFailure> failure, Bytes surplus) {
    auto done = std::move(s->done);
    s->done = nullptr;
    if (s->timer) s->timer->cancel();
    if (done) done(std::move(failure), std::move(surplus));
  }
  static void fail(const std::shared_ptr<State>& s, const Error& e) {
    finish(s, HandshakeFailure{e, "Hysteria2: CONNECT failed for %s - " + e.text}, {});
  }

  static void read(const std::shared_ptr<State>& s) {
    s->stream->read_some(s->buffer, [s](std::optional<Error> error, std::size_t n) {
      if (!s->done) return;
      if (error) return fail(s, *error);
      if (n == 0) return fail(s, Error{kDomain, -1, "Server closed stream without response"});
      switch (s->reader.feed(std::span<const std::uint8_t>(s->buffer.data(), n))) {
        case h3::ConnectAnswerReader::State::need_more:
          return read(s);
        case h3::ConnectAnswerReader::State::refused:
          return fail(s, *s->reader.error());
        case h3::ConnectAnswerReader::State::accepted:
          file_line(s->sinks, "INFO", "HTTP/3 CONNECT response: 200 OK");
          return finish(s, std::nullopt, s->reader.take_surplus());
      }
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace

// The shared QUIC connection and the flows waiting for it. Every member is
// touched on strand_, where the connection lives too.
class Hysteria2Backend::Group final : public Upstream, public std::enable_shared_from_this<Group> {
 public:
  Group(asio::io_context& io, Hysteria2Settings settings, Sinks sinks)
      : strand_(asio::make_strand(io)), settings_(std::move(settings)), sinks_(std::move(sinks)), retry_(strand_) {}

  void start() {
    asio::post(strand_, [self = shared_from_this()] {
      self->stopped_ = false;
      self->make();
    });
  }

  void stop() {
    asio::post(strand_, [self = shared_from_this()] {
      self->stopped_ = true;
      self->ready_ = false;
      self->retry_.cancel();
      if (self->cancel_connect_) self->cancel_connect_();
      self->cancel_connect_ = nullptr;
      auto waiting = std::move(self->pending_);
      self->pending_.clear();
      for (auto& p : waiting) self->complete(p, Error{kDomain, -1, "Cancelled"}, nullptr);
      self->control_.reset();
      if (self->link_) self->link_->close();
      self->link_.reset();
    });
  }

  void connect(asio::any_io_executor executor, const std::string&, std::uint16_t, ConnectDone done,
               std::function<void()>& cancel) override {
    auto p = std::make_shared<Pending>();
    p->executor = executor;
    p->done = std::move(done);
    std::weak_ptr<Group> weak = weak_from_this();
    std::weak_ptr<Pending> weak_p = p;
    cancel = [weak, weak_p] {
      auto self = weak.lock();
      if (!self) return;
      asio::post(self->strand_, [self, weak_p] {
        if (auto waiting = weak_p.lock()) self->complete(waiting, Error{kDomain, -1, "Cancelled"}, nullptr);
      });
    };
    asio::post(strand_, [self = shared_from_this(), p] {
      if (self->stopped_) return self->complete(p, Error{kDomain, -1, "Cancelled"}, nullptr);
      if (self->ready_ && self->link_) return self->open_for(p);
      // Waits for the control step, in order, for a bounded time.
      p->deadline = std::make_shared<asio::steady_timer>(self->strand_);
      p->deadline->expires_after(self->settings_.connect_timeout);
      p->deadline->async_wait([weak = self->weak_from_this(), weak_p = std::weak_ptr<Pending>(p)](
                                  const boost::system::error_code& ec) {
        auto s = weak.lock();
        auto q = weak_p.lock();
        if (ec || !s || !q) return;
        s->complete(q, Error{kDomain, -3, "QUIC connection not ready"}, nullptr);
      });
      self->pending_.push_back(p);
    });
  }

 private:
  struct Pending {
    asio::any_io_executor executor;
    ConnectDone done;
    std::shared_ptr<asio::steady_timer> deadline;
  };

  // Runs a waiting flow's completion once, on its own strand.
  void complete(const std::shared_ptr<Pending>& p, std::optional<Error> error, ByteStreamPtr stream) {
    std::erase(pending_, p);
    if (p->deadline) p->deadline->cancel();
    if (!p->done) return;
    auto done = std::move(p->done);
    p->done = nullptr;
    asio::post(p->executor, [done = std::move(done), error = std::move(error), stream = std::move(stream)]() mutable {
      done(std::move(error), std::move(stream));
    });
  }

  void open_for(const std::shared_ptr<Pending>& p) {
    ByteStreamPtr stream;
    if (auto error = link_->open_stream(stream)) {
      file_line(sinks_, "ERROR", "failed to extract request stream");
      return complete(p, error, nullptr);
    }
    complete(p, std::nullopt, across_strands(std::move(stream), p->executor));
  }

  void make() {
    if (stopped_) return;
    QuicLink::Options options;
    options.host = settings_.server_address;
    options.port = settings_.server_port;
    options.server_name = settings_.sni && !settings_.sni->empty() ? settings_.sni
                                                                   : quic_server_name(settings_.server_address);
    options.alpn = {"h3"};
    options.ca_file = settings_.ca_file;
    options.allow_insecure = settings_.allow_insecure;
    options.domain = kDomain;
    options.close_when_idle = false;
    std::weak_ptr<Group> weak = weak_from_this();
    QuicLink::connect(
        strand_, std::move(options),
        [weak](std::optional<Error> error, std::shared_ptr<QuicLink> link) {
          auto self = weak.lock();
          if (!self) {
            if (link) link->close();
            return;
          }
          self->cancel_connect_ = nullptr;
          if (self->stopped_) {
            if (link) link->close();
            return;
          }
          if (error) return self->failed(*error);
          self->connected(std::move(link));
        },
        cancel_connect_);
  }

  void failed(const Error& error) {
    file_line(sinks_, "ERROR", "QUIC group FAILED — " + error.text);
    ready_ = false;
    control_.reset();
    link_.reset();
    if (stopped_) return;
    // Made again after a pause that doubles each time, up to 30 s.
    retry_.expires_after(backoff_);
    backoff_ = std::min(backoff_ * 2, kLastRetry);
    retry_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      if (auto self = weak.lock(); self && !ec) self->make();
    });
  }

  void connected(std::shared_ptr<QuicLink> link) {
    link_ = std::move(link);
    backoff_ = kFirstRetry;
    file_line(sinks_, "INFO", "QUIC group ready (session established)");
    std::weak_ptr<Group> weak = weak_from_this();
    link_->on_closed([weak](const Error& e) {
      if (auto self = weak.lock(); self && !self->stopped_) self->failed(e);
    });
    // The HTTP/3 control stream: stream type 0 and an empty SETTINGS frame.
    if (link_->open_uni_stream(control_)) {
      file_line(sinks_, "INFO", "no streams available — marking ready anyway");
      return mark_ready();
    }
    static const std::uint8_t kSettings[] = {0x00, 0x04, 0x00};
    control_->write_all(kSettings, [weak](std::optional<Error> error) {
      auto self = weak.lock();
      if (!self) return;
      if (error) {
        file_line(self->sinks_, "ERROR", "control stream send failed: " + error->text);
      } else {
        file_line(self->sinks_, "INFO", "control stream SETTINGS sent (3B)");
      }
      self->mark_ready();
    });
  }

  void mark_ready() {
    if (stopped_ || !link_) return;
    ready_ = true;
    auto waiting = std::move(pending_);
    pending_.clear();
    for (auto& p : waiting) open_for(p);
  }

  asio::strand<asio::io_context::executor_type> strand_;
  Hysteria2Settings settings_;
  Sinks sinks_;
  asio::steady_timer retry_;
  std::chrono::milliseconds backoff_ = kFirstRetry;
  std::shared_ptr<QuicLink> link_;
  std::function<void()> cancel_connect_;
  ByteStreamPtr control_;
  std::deque<std::shared_ptr<Pending>> pending_;
  bool ready_ = false;
  bool stopped_ = true;
};

Hysteria2Backend::Hysteria2Backend(BackendContext context, Hysteria2Settings settings)
    : ServerBackend(std::move(context),
                    FrameValues{kCategory, 32, std::nullopt, {.via = "Hysteria 2", .file = "Hysteria2: "}},
                    {settings.server_address, settings.server_port}),
      settings_(std::move(settings)) {
  group_ = std::make_shared<Group>(io(), settings_, sinks());
}

Hysteria2Backend::~Hysteria2Backend() { group_->stop(); }

std::optional<Error> Hysteria2Backend::start() {
  if (!safe_protocol_text(settings_.auth)) return Error{kDomain, 1, "Invalid password"};
  group_->start();
  return ListeningBackend::start();
}

void Hysteria2Backend::stop() {
  ListeningBackend::stop();
  group_->stop();
}

Upstream& Hysteria2Backend::connector() { return *group_; }

void Hysteria2Backend::log_start() {
  log_starting("Hysteria 2", settings_.server_address, settings_.server_port, "Hysteria2");
}

std::unique_ptr<Session> Hysteria2Backend::make_session(const std::string& host, std::uint16_t port) {
  return std::make_unique<ConnectSession>(host, port, settings_.auth, settings_.connect_timeout, sinks());
}

}  // namespace vc::alt
