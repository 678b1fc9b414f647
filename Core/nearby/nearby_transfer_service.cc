#include "nearby/nearby_transfer_service.h"

#include <utility>  // before Boost: g++ 12 with Boost 1.74 asio
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "model/text.h"
#include "nearby/nearby_wire.h"
#include "nearby/pin_channel.h"
#include "support/system_log.h"

namespace vindle::nearby {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

void log(SystemLogLevel level, const std::string& message) {
  systemLog("com.tassowe.vindleproxy.app", "NearbyTransfer", level, message);
}

// One TCP connection in either role. Lives on the service's socket thread.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(asio::io_context& io) : socket_(io) {}

  tcp::socket& socket() { return socket_; }
  std::unique_ptr<PinChannel>& channel() { return channel_; }

  // One frame's body, or nullopt for a refused length, a read error or an
  // early end of stream.
  void readFrame(std::function<void(std::optional<std::string>)> done) {
    reader_ = FrameReader{};
    readSome(std::move(done));
  }

  void writeFrame(std::string_view body, std::function<void(boost::system::error_code)> done) {
    auto frame = std::make_shared<std::string>(encodeFrame(body));
    asio::async_write(socket_, asio::buffer(*frame),
                      [self = shared_from_this(), frame, done = std::move(done)](boost::system::error_code ec,
                                                                                  std::size_t) {
                        if (!self->closed_) done(ec);
                      });
  }

  // Reads and writes still pending report nothing once closed.
  void close() {
    closed_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  void readSome(std::function<void(std::optional<std::string>)> done) {
    std::size_t want = std::min(reader_.wanted(), buffer_.size());
    socket_.async_read_some(asio::buffer(buffer_.data(), want),
                            [self = shared_from_this(), done = std::move(done)](boost::system::error_code ec,
                                                                                std::size_t n) mutable {
                              if (self->closed_) return;
                              if (ec) return done(std::nullopt);
                              self->reader_.feed(std::string_view(self->buffer_.data(), n));
                              switch (self->reader_.state()) {
                                case FrameReader::State::done: return done(self->reader_.takeBody());
                                case FrameReader::State::refused: return done(std::nullopt);
                                default: return self->readSome(std::move(done));
                              }
                            });
  }

  tcp::socket socket_;
  std::unique_ptr<PinChannel> channel_;
  FrameReader reader_;
  std::array<char, 64 * 1024> buffer_{};
  bool closed_ = false;
};

using ConnectionPtr = std::shared_ptr<Connection>;

// What the receiver made of the sender's payload frame.
struct Incoming {
  enum class Kind { malformed, wrongKey, opened } kind = Kind::malformed;
  std::string plain;
};

// What one peer address has spent of its guesses.
struct AddressRecord {
  int failures = 0;
  Clock::MonoTime heardAgain{};  // attempts before this are refused unheard
};

}  // namespace

struct NearbyTransferService::Impl : std::enable_shared_from_this<Impl> {
  Impl(Executor& mainExecutor, NearbyDiscovery& nearbyDiscovery, NearbyServiceOptions serviceOptions)
      : main(mainExecutor), discovery(nearbyDiscovery), options(std::move(serviceOptions)), work(io.get_executor()) {
    thread = std::thread([this] { io.run(); });
  }

  Executor& main;
  NearbyDiscovery& discovery;
  NearbyServiceOptions options;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;

  // Main thread.
  NearbyPhase phase;
  std::vector<NearbyPeer> peers;
  std::string pin;
  std::string deviceName = defaultDeviceName();
  std::optional<std::string> nameOverride;
  std::function<void(std::vector<ProxyServer>)> onReceive;
  std::function<void()> onChanged;
  int pinFailures = 0;      // since the PIN was drawn
  int sessionFailures = 0;  // since receiving started, every PIN and address
  std::map<std::string, AddressRecord> addresses;
  bool exhausted = false;   // the limit is spent: the listener is on its way out
  std::shared_ptr<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  std::uint64_t connection = 0;  // the current one's id; 0: none

  // Socket thread: the open connections by id. Main-thread tasks name a
  // connection by its id only, so no socket outlives the service.
  std::map<std::uint64_t, ConnectionPtr> live;
  std::atomic<std::uint64_t> lastId{0};

  std::string drawPin() { return options.pinSource ? options.pinSource() : newPin(); }
  Clock::MonoTime now() const { return (options.clock ? *options.clock : systemClock()).monotonic(); }

  // How long an address is not heard after its n-th wrong PIN.
  std::chrono::milliseconds retryDelay(int failures) const {
    auto delay = options.retryDelay;
    for (int i = 1; i < failures && delay < options.maxRetryDelay; ++i) delay *= 2;
    return std::min(delay, options.maxRetryDelay);
  }

  void changed() {
    if (onChanged) onChanged();
  }
  void setPhase(NearbyPhase next) {
    phase = std::move(next);
    changed();
  }

  // Runs `task` on the main thread if the service still exists then.
  template <class F>
  void toMain(F task) {
    main.post([weak = weak_from_this(), task = std::move(task)]() mutable {
      if (auto self = weak.lock()) task(*self);
    });
  }

  void closeConnection() {
    if (connection == 0) return;
    asio::post(io, [this, id = connection] { finishConnection(id); });
  }

  // Socket thread.
  void finishConnection(std::uint64_t id) {
    auto it = live.find(id);
    if (it == live.end()) return;
    it->second->close();
    live.erase(it);
  }

  void stop() {
    if (acceptor) {
      asio::post(io, [a = acceptor] {
        boost::system::error_code ignored;
        a->close(ignored);
      });
      acceptor.reset();
      port = 0;
      discovery.unpublish();
    }
    discovery.stopBrowsing();
    closeConnection();
    connection = 0;
    if (phase.kind != NearbyPhase::Kind::done) phase = NearbyPhase::of(NearbyPhase::Kind::idle);
    changed();
  }

  // ---- receiver ----

  void startReceiving() {
    stop();
    pin = drawPin();
    pinFailures = 0;
    sessionFailures = 0;
    addresses.clear();
    exhausted = false;
    deviceName = nameOverride ? *nameOverride : defaultDeviceName();
    changed();
    auto listener = std::make_shared<tcp::acceptor>(io);
    boost::system::error_code ec;
    auto address = asio::ip::make_address(options.listenAddress, ec);
    if (!ec) listener->open(address.is_v6() ? tcp::v6() : tcp::v4(), ec);
    if (!ec) listener->bind(tcp::endpoint(address, 0), ec);
    if (!ec) listener->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      log(SystemLogLevel::error, "Nearby startReceiving failed: " + ec.message());
      setPhase(NearbyPhase::failed(NearbyPhase::Failure::network, ec.message()));
      return;
    }
    acceptor = listener;
    port = listener->local_endpoint().port();
    discovery.publish(deviceName, port, {{std::string(kNameTxtKey), deviceName}},
                      [weak = weak_from_this()](const std::string& error) {
                        if (auto self = weak.lock()) {
                          self->toMain([error](Impl& s) {
                            log(SystemLogLevel::error, "Nearby listener failed: " + error);
                            s.setPhase(NearbyPhase::failed(NearbyPhase::Failure::network, error));
                          });
                        }
                      });
    log(SystemLogLevel::info, "Nearby: advertising as " + deviceName);
    setPhase(NearbyPhase::of(NearbyPhase::Kind::advertising));
    asio::post(io, [this, listener] { acceptNext(listener); });
  }

  void acceptNext(const std::shared_ptr<tcp::acceptor>& listener) {
    auto incoming = std::make_shared<Connection>(io);
    listener->async_accept(incoming->socket(), [this, listener, incoming](boost::system::error_code ec) {
      if (ec == asio::error::operation_aborted || !listener->is_open()) return;
      if (!ec) {
        auto id = ++lastId;
        live[id] = incoming;
        boost::system::error_code ignored;
        std::string address = incoming->socket().remote_endpoint(ignored).address().to_string();
        toMain([id, address = std::move(address)](Impl& self) { self.acceptConnection(id, address); });
      }
      acceptNext(listener);
    });
  }

  void acceptConnection(std::uint64_t id, const std::string& address) {
    // A connection that came in as the listener closed, or from an address
    // still waiting out its delay, is refused unheard: it neither takes the
    // receiver from a transfer under way nor tests a PIN.
    auto record = addresses.find(address);
    if (exhausted || !acceptor || (record != addresses.end() && now() < record->second.heardAgain)) {
      log(SystemLogLevel::error, "Nearby: attempt from " + address + " refused unheard after wrong PINs");
      asio::post(io, [this, id] { refuseUnheard(id); });
      return;
    }
    closeConnection();
    connection = id;
    setPhase(NearbyPhase::of(NearbyPhase::Kind::connecting));
    asio::post(io, [this, id, address, key = pin] {
      auto it = live.find(id);
      if (it != live.end()) runReceiver(id, it->second, address, key);
    });
  }

  // Socket thread: reads the sender's first frame, so the refusal is not
  // lost to a reset, answers it in the clear and closes.
  void refuseUnheard(std::uint64_t id) {
    auto it = live.find(id);
    if (it == live.end()) return;
    ConnectionPtr c = it->second;
    c->readFrame([this, id, c](std::optional<std::string>) {
      c->writeFrame(encodeAck(NearbyAck::refused(kTooManyAttemptsMessage)),
                    [this, id](boost::system::error_code) { finishConnection(id); });
    });
  }

  void runReceiver(std::uint64_t id, const ConnectionPtr& c, const std::string& address, const std::string& key) {
    c->channel() = std::make_unique<PinChannel>(PinChannel::Role::receiver, key);
    auto report = [this, id, address](Incoming incoming) {
      toMain([id, address, incoming = std::move(incoming)](Impl& self) mutable {
        self.handlePayload(id, address, std::move(incoming));
      });
    };
    c->readFrame([c, report](std::optional<std::string> hello) {
      if (!hello || !c->channel()->accept(*hello)) return report({});
      c->writeFrame(c->channel()->ownMessage(), [c, report](boost::system::error_code ec) {
        if (ec) return report({});
        c->readFrame([c, report](std::optional<std::string> sealed) {
          if (!sealed) return report({});
          auto plain = c->channel()->open(*sealed);
          if (!plain) return report({Incoming::Kind::wrongKey, {}});
          report({Incoming::Kind::opened, std::move(*plain)});
        });
      });
    });
  }

  // Counts a wrong PIN against the session and the address; true when the
  // session has spent its limit.
  bool countWrongPin(const std::string& address) {
    auto& record = addresses[address];
    ++record.failures;
    record.heardAgain = now() + retryDelay(record.failures);
    return ++sessionFailures >= options.failureLimit;
  }

  // Stops listening for good after too many wrong PINs and says so.
  void stopExhausted() {
    stop();
    setPhase(NearbyPhase::failed(NearbyPhase::Failure::tooManyAttempts));
  }

  void handlePayload(std::uint64_t id, const std::string& address, Incoming incoming) {
    // A refusal of a payload that did not open goes in the clear: the sender
    // cannot open anything sealed under this end's key.
    bool sealAck = incoming.kind == Incoming::Kind::opened;
    std::optional<NearbyPayload> payload;
    if (incoming.kind == Incoming::Kind::opened) payload = decodePayload(incoming.plain);

    if (incoming.kind == Incoming::Kind::wrongKey || (payload && payload->pin != pin)) {
      log(SystemLogLevel::error,
          "Nearby: PIN mismatch from " + (payload ? payload->senderName : std::string("an unknown sender")));
      if (countWrongPin(address)) {
        log(SystemLogLevel::error, "Nearby: stopped receiving after " + std::to_string(sessionFailures) +
                                       " wrong PINs");
        exhausted = true;  // no further connection is heard while the refusal goes out
        sendAck(id, NearbyAck::refused(kIncorrectPinMessage), sealAck, [](Impl& self) { self.stopExhausted(); });
        return;
      }
      if (++pinFailures >= options.failuresBeforeNewPin) {
        // Each refusal told one guess apart; a fresh PIN makes guessing hopeless.
        pin = drawPin();
        pinFailures = 0;
        changed();
      }
      sendAck(id, NearbyAck::refused(kIncorrectPinMessage), sealAck,
              [](Impl& self) { self.setPhase(NearbyPhase::failed(NearbyPhase::Failure::pinMismatch)); });
      return;
    }
    if (!payload) {
      sendAck(id, NearbyAck::refused(kMalformedPayloadMessage), sealAck,
              [](Impl& self) { self.setPhase(NearbyPhase::failed(NearbyPhase::Failure::malformedData)); });
      return;
    }
    auto count = static_cast<std::int64_t>(payload->servers.size());
    setPhase(NearbyPhase::of(NearbyPhase::Kind::transferring));
    if (onReceive) onReceive(std::move(payload->servers));
    log(SystemLogLevel::info,
        "Nearby: imported " + std::to_string(count) + " server(s) from " + payload->senderName);
    sendAck(id, NearbyAck::accepted(count), true,
            [count](Impl& self) { self.setPhase(NearbyPhase::done(count)); });
  }

  // Sends the acknowledgement; `then` runs on the main thread once it is on
  // its way (or could not be sent), so the phase that follows never runs
  // ahead of the reply the sender waits for.
  void sendAck(std::uint64_t id, const NearbyAck& ack, bool sealed, std::function<void(Impl&)> then) {
    asio::post(io, [this, id, body = encodeAck(ack), sealed, then = std::move(then)] {
      auto it = live.find(id);
      if (it == live.end()) return toMain(then);  // replaced or stopped meanwhile
      ConnectionPtr c = it->second;
      std::string out = body;
      if (sealed) {
        auto s = c->channel() ? c->channel()->seal(body) : std::nullopt;
        out = s ? std::move(*s) : std::string();
      }
      c->writeFrame(out, [this, id, then](boost::system::error_code ec) {
        if (ec) log(SystemLogLevel::error, "Nearby send error: " + ec.message());
        finishConnection(id);
        toMain(then);
      });
    });
  }

  // ---- sender ----

  void startBrowsing() {
    stop();
    peers.clear();
    setPhase(NearbyPhase::of(NearbyPhase::Kind::browsing));
    std::weak_ptr<Impl> weak = weak_from_this();
    discovery.browse(
        [weak](std::vector<BrowseResult> results) {
          if (auto self = weak.lock()) {
            self->toMain([results = std::move(results)](Impl& s) {
              s.peers = peersFromResults(results);
              s.changed();
            });
          }
        },
        [weak](const std::string& error) {
          if (auto self = weak.lock()) {
            self->toMain([error](Impl& s) { s.setPhase(NearbyPhase::failed(NearbyPhase::Failure::network, error)); });
          }
        });
  }

  void send(std::vector<ProxyServer> servers, const NearbyPeer& peer, std::string key) {
    closeConnection();
    setPhase(NearbyPhase::of(NearbyPhase::Kind::connecting));
    auto id = ++lastId;
    connection = id;
    std::string body = encodePayload({key, deviceName, std::move(servers)});
    asio::post(io, [this, id, endpoint = peer.endpoint, key = std::move(key), body = std::move(body)]() mutable {
      auto outgoing = std::make_shared<Connection>(io);
      live[id] = outgoing;
      runSender(id, outgoing, endpoint, std::move(key), std::move(body));
    });
  }

  void runSender(std::uint64_t id, const ConnectionPtr& c, const NearbyEndpoint& endpoint, std::string key,
                 std::string body) {
    boost::system::error_code ec;
    auto address = asio::ip::make_address(endpoint.host, ec);
    if (ec) {
      toMain([message = ec.message()](Impl& self) {
        self.setPhase(NearbyPhase::failed(NearbyPhase::Failure::network, message));
      });
      return;
    }
    c->socket().async_connect(
        tcp::endpoint(address, endpoint.port),
        [this, id, c, key = std::move(key), body = std::move(body)](boost::system::error_code error) mutable {
          if (error == asio::error::operation_aborted) return;
          if (error) {
            finishConnection(id);
            toMain([message = error.message()](Impl& self) {
              self.setPhase(NearbyPhase::failed(NearbyPhase::Failure::network, message));
            });
            return;
          }
          toMain([](Impl& self) { self.setPhase(NearbyPhase::of(NearbyPhase::Kind::transferring)); });
          exchange(id, c, key, std::move(body));
        });
  }

  void exchange(std::uint64_t id, const ConnectionPtr& c, const std::string& key, std::string body) {
    c->channel() = std::make_unique<PinChannel>(PinChannel::Role::sender, key);
    auto finish = [this, id](std::optional<NearbyAck> ack) {
      finishConnection(id);
      toMain([ack = std::move(ack)](Impl& self) { self.handleAck(ack); });
    };
    c->writeFrame(c->channel()->ownMessage(), [c, finish, body = std::move(body)](boost::system::error_code ec) {
      if (ec) log(SystemLogLevel::error, "Nearby send error: " + ec.message());
      c->readFrame([c, finish, body](std::optional<std::string> reply) {
        if (!reply) return finish(std::nullopt);
        if (!c->channel()->accept(*reply)) {
          // A receiver that will not hear this attempt says why in the clear.
          auto clear = decodeAck(*reply);
          if (clear && clear->ok) clear.reset();
          return finish(clear);
        }
        std::string sealed;
        if (!body.empty()) sealed = c->channel()->seal(body).value_or(std::string());
        c->writeFrame(sealed, [c, finish](boost::system::error_code error) {
          if (error) log(SystemLogLevel::error, "Nearby send error: " + error.message());
          c->readFrame([c, finish](std::optional<std::string> answer) {
            if (!answer) return finish(std::nullopt);
            if (auto plain = c->channel()->open(*answer)) return finish(decodeAck(*plain));
            // Only a refusal may come in the clear: it is all a receiver can
            // say to a sender whose key does not match its own.
            auto clear = decodeAck(*answer);
            if (clear && clear->ok) clear.reset();
            finish(clear);
          });
        });
      });
    });
  }

  void handleAck(const std::optional<NearbyAck>& ack) {
    if (!ack) return setPhase(NearbyPhase::failed(NearbyPhase::Failure::noResponse));
    if (ack->ok) return setPhase(NearbyPhase::done(ack->count));
    setPhase(NearbyPhase::failed(NearbyPhase::Failure::rejected, ack->message.value_or(std::string())));
  }
};

NearbyTransferService::NearbyTransferService(Executor& main, NearbyDiscovery& discovery, NearbyServiceOptions options)
    : impl_(std::make_shared<Impl>(main, discovery, std::move(options))) {}

NearbyTransferService::~NearbyTransferService() {
  impl_->discovery.unpublish();
  impl_->discovery.stopBrowsing();
  impl_->io.stop();
  impl_->thread.join();
}

void NearbyTransferService::startReceiving() { impl_->startReceiving(); }
void NearbyTransferService::startBrowsing() { impl_->startBrowsing(); }
void NearbyTransferService::send(std::vector<ProxyServer> servers, const NearbyPeer& peer, std::string pin) {
  impl_->send(std::move(servers), peer, std::move(pin));
}
void NearbyTransferService::stop() { impl_->stop(); }
void NearbyTransferService::reset() {
  impl_->stop();
  impl_->peers.clear();
  impl_->phase = NearbyPhase::of(NearbyPhase::Kind::idle);
  impl_->changed();
}

const NearbyPhase& NearbyTransferService::phase() const { return impl_->phase; }
const std::vector<NearbyPeer>& NearbyTransferService::peers() const { return impl_->peers; }
const std::string& NearbyTransferService::pin() const { return impl_->pin; }
const std::string& NearbyTransferService::deviceName() const { return impl_->deviceName; }
std::uint16_t NearbyTransferService::listeningPort() const { return impl_->port; }

void NearbyTransferService::setOnReceive(std::function<void(std::vector<ProxyServer>)> onReceive) {
  impl_->onReceive = std::move(onReceive);
}
void NearbyTransferService::setOnChanged(std::function<void()> onChanged) { impl_->onChanged = std::move(onChanged); }
void NearbyTransferService::setDeviceNameOverride(std::string name) {
  impl_->nameOverride = std::move(name);
  impl_->deviceName = *impl_->nameOverride;
}

std::vector<NearbyPeer> peersFromResults(const std::vector<BrowseResult>& results) {
  std::vector<NearbyPeer> out;
  for (const auto& r : results) {
    std::string name = r.serviceName;
    if (r.txt) {
      auto it = r.txt->find(std::string(kNameTxtKey));
      if (it != r.txt->end() && !it->second.empty()) name = it->second;
    }
    out.push_back({r.id, std::move(name), {r.host, r.port}});
  }
  std::stable_sort(out.begin(), out.end(), [](const NearbyPeer& a, const NearbyPeer& b) {
    return unicodeLowercased(a.name) < unicodeLowercased(b.name);
  });
  return out;
}

}  // namespace vindle::nearby
