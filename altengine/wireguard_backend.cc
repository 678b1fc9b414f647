#include "wireguard_backend.h"

#include <fcntl.h>
#include <netdb.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <cstring>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/socket_buffers.h"
#include "quic_link.h"
#include "common/outbound.h"
#include "stream/stream.h"
#include "vpn/wg_conn.h"
#include "vpn/wg_device.h"
#include "vpn/wireguard/wg_keys.h"

namespace vc::alt {

namespace asio = boost::asio;

namespace {

constexpr const char* kDomain = "WireGuard";

std::uint64_t now_ms() { return vc_clock_now_ns() / 1000000; }

// The device's datagram link: a connected, non-blocking UDP socket; reads
// and writes answer 0 when the socket has nothing or no room.
class UdpLink final : public LayerBase<UdpLink> {
 public:
  explicit UdpLink(int fd) : fd_(fd) { bind_optional(); }
  ~UdpLink() { ::close(fd_); }
  ssize_t read(std::uint8_t* b, std::size_t cap) {
    ssize_t n = ::recv(fd_, b, cap, MSG_DONTWAIT);
    if (n >= 0) return n;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED ? 0 : VC_IO_FAILED;
  }
  ssize_t write(const std::uint8_t* b, std::size_t n) {
    ssize_t w = ::send(fd_, b, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w >= 0) return w;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED ? 0 : VC_IO_FAILED;
  }

 private:
  int fd_;
};

// A UDP socket connected to host:port, opened inside namespace netns when
// one is named (on a thread of its own that enters it; the socket stays
// there). -1 with *why on failure.
int open_udp(const std::string& netns, const std::string& host, std::uint16_t port, std::string* why) {
  int fd = -1;
  std::thread opener([&] {
    if (!netns.empty()) {
      int ns = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
        *why = "cannot enter namespace " + netns;
        if (ns >= 0) ::close(ns);
        return;
      }
      ::close(ns);
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || res == nullptr) {
      *why = "invalid endpoint " + host;
      return;
    }
    fd = ::socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0) {
      // A busy loop reads the socket late: the system's default buffer
      // dropped thousands of the peer's datagrams in a burst, and its TCP
      // then backed off for most of a minute (the privileged helper may go
      // past the system's limit).
      vc::grow_socket_buffers(fd, 4 << 20, true);
    }
    if (fd >= 0 && ::connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
      *why = std::string("connect: ") + std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
    freeaddrinfo(res);
  });
  opener.join();
  return fd;
}

// One connection of the device's inner stack as a ByteStream, used on the
// device's strand only (flows reach it through across_strands).
class WgStream final : public ByteStream, public std::enable_shared_from_this<WgStream> {
 public:
  WgStream(vc_stream_t* conn, asio::any_io_executor strand) : conn_(conn), strand_(std::move(strand)) {}
  ~WgStream() override { detach(); }

  void attach() {
    auto* box = new std::weak_ptr<WgStream>(weak_from_this());
    wake_box_.reset(box);
    conn_->wake_arg = box;
    conn_->wake_fn = [](void* arg) {
      auto weak = *static_cast<std::weak_ptr<WgStream>*>(arg);
      if (auto self = weak.lock()) asio::post(self->strand_, [weak] {
          if (auto s = weak.lock()) s->serve();
        });
    };
  }

  void read_some(std::span<std::uint8_t> buf, ReadDone done) override {
    read_buf_ = buf;
    read_done_ = std::move(done);
    serve();
  }
  void write_all(std::span<const std::uint8_t> data, WriteDone done) override {
    write_data_ = data;
    write_done_ = std::move(done);
    serve();
  }
  void shutdown_write() override {
    if (conn_ && conn_->shutdown_write) conn_->shutdown_write(conn_.get());
  }
  void close() override {
    detach();
    fail(Error{kDomain, -1, "Connection closed"});
  }
  asio::any_io_executor executor() override { return strand_; }

  // Moves what can move now (wake-ups and the device's ticks).
  void serve() {
    if (!conn_) return;
    if (read_done_) {
      ssize_t n = conn_->read(conn_.get(), read_buf_.data(), read_buf_.size());
      // The inner connection ends (the peer's FIN or a failure) as a
      // failed read: both end the flow's download.
      if (n != 0) complete_read(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    while (write_done_ && !write_data_.empty()) {
      ssize_t n = conn_->write(conn_.get(), write_data_.data(), write_data_.size());
      if (n == 0) break;
      if (n < 0) {
        auto d = std::move(write_done_);
        write_done_ = nullptr;
        asio::post(strand_, [d = std::move(d)] { d(Error{kDomain, -1, "Tunnel connection failed"}); });
        break;
      }
      write_data_ = write_data_.subspan(static_cast<std::size_t>(n));
    }
    if (write_done_ && write_data_.empty()) {
      auto d = std::move(write_done_);
      write_done_ = nullptr;
      asio::post(strand_, [d = std::move(d)] { d(std::nullopt); });
    }
  }

 private:
  void complete_read(std::size_t n) {
    auto d = std::move(read_done_);
    read_done_ = nullptr;
    asio::post(strand_, [d = std::move(d), n] { d(std::nullopt, n); });
  }
  void fail(const Error& e) {
    if (read_done_) {
      auto d = std::move(read_done_);
      read_done_ = nullptr;
      asio::post(strand_, [d = std::move(d), e] { d(e, 0); });
    }
    if (write_done_) {
      auto d = std::move(write_done_);
      write_done_ = nullptr;
      asio::post(strand_, [d = std::move(d), e] { d(e); });
    }
  }
  void detach() {
    if (!conn_) return;
    conn_->wake_fn = nullptr;
    conn_->wake_arg = nullptr;
    conn_.reset();
  }

  StreamPtr conn_;
  asio::any_io_executor strand_;
  std::unique_ptr<std::weak_ptr<WgStream>> wake_box_;
  std::span<std::uint8_t> read_buf_;
  ReadDone read_done_;
  std::span<const std::uint8_t> write_data_;
  WriteDone write_done_;
};

}  // namespace

// The device and its socket on one strand.
class WireGuardBackend::Device final : public Upstream, public std::enable_shared_from_this<Device> {
 public:
  Device(asio::io_context& io, WireGuardSettings settings, Sinks sinks)
      : strand_(asio::make_strand(io)), settings_(std::move(settings)), sinks_(std::move(sinks)), socket_(strand_),
        tick_(strand_) {}

  // Blocking for the socket's creation only (a helper thread when a
  // namespace is named); the device is made on the strand.
  std::optional<Error> start() {
    std::string why;
    int fd = open_udp(settings_.socket_netns, settings_.endpoint_host, settings_.endpoint_port, &why);
    if (fd < 0) return Error{kDomain, 4, why};
    int watch = ::dup(fd);
    asio::post(strand_, [self = shared_from_this(), fd, watch] { self->make(fd, watch); });
    return std::nullopt;
  }

  void stop() {
    asio::post(strand_, [self = shared_from_this()] {
      self->stopped_ = true;
      self->tick_.cancel();
      boost::system::error_code ignored;
      self->socket_.close(ignored);
      self->device_.reset();
    });
  }

  void connect(asio::any_io_executor executor, const std::string& host, std::uint16_t port, ConnectDone done,
               std::function<void()>&) override {
    asio::post(strand_, [self = shared_from_this(), executor, host, port, done = std::move(done)]() mutable {
      auto finish = [&](std::optional<Error> e, ByteStreamPtr s) {
        asio::post(executor, [done = std::move(done), e = std::move(e), s = std::move(s)]() mutable {
          done(std::move(e), std::move(s));
        });
      };
      if (!self->device_) return finish(Error{kDomain, 5, "WireGuard device not available"}, nullptr);
      vc_target_t target{};
      if (!make_target(host.c_str(), port, false, target)) return finish(Error{kDomain, 6, "Invalid target"}, nullptr);
      vpn::WgConn* conn = vpn::WgConn::open(*self->device_, target);
      if (conn == nullptr) return finish(Error{kDomain, 6, "Target cannot be carried"}, nullptr);
      auto stream = std::make_shared<WgStream>(conn->record(), self->strand_);
      stream->attach();
      self->streams_.push_back(stream);
      finish(std::nullopt, across_strands(std::make_unique<Shared>(stream), executor));
    });
  }

 private:
  // The unique form of a shared stream (the device keeps a weak one for
  // its ticks).
  struct Shared final : public ByteStream {
    explicit Shared(std::shared_ptr<WgStream> s) : inner(std::move(s)) {}
    ~Shared() override { inner->close(); }
    void read_some(std::span<std::uint8_t> b, ReadDone d) override { inner->read_some(b, std::move(d)); }
    void write_all(std::span<const std::uint8_t> b, WriteDone d) override { inner->write_all(b, std::move(d)); }
    void shutdown_write() override { inner->shutdown_write(); }
    void close() override { inner->close(); }
    asio::any_io_executor executor() override { return inner->executor(); }
    std::shared_ptr<WgStream> inner;
  };

  void make(int fd, int watch) {
    if (stopped_) {
      ::close(fd);
      ::close(watch);
      return;
    }
    vc_outbound_t o{};
    o.kind = VC_OUT_WIREGUARD;
    o.server = settings_.endpoint_host;
    o.port = settings_.endpoint_port;
    o.uuid = settings_.private_key;
    o.password = settings_.peer_public_key;
    if (settings_.preshared_key) o.wg_psk = *settings_.preshared_key;
    o.wg_address = settings_.address;
    o.wg_mtu = settings_.mtu;
    o.wg_keepalive = settings_.keepalive;
    auto* link = new UdpLink(fd);
    device_ = vpn::WgDevice::create(StreamPtr(link->record()), o, &now_ms);
    explicit_bzero(o.uuid.data(), o.uuid.size());
    if (!device_) {
      ::close(watch);
      if (sinks_.file_log) sinks_.file_log("ERROR", "WireGuard: device could not be made");
      return;
    }
    socket_.assign(asio::ip::udp::v4(), watch);
    // The first handshake goes out now, not at the first tick.
    device_->service();
    readable();
    tick();
  }

  void readable() {
    socket_.async_wait(asio::socket_base::wait_read, [weak = weak_from_this()](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (!self || ec || self->stopped_ || !self->device_) return;
      self->device_->pump_and_wake();
      self->readable();
    });
  }

  void tick() {
    tick_.expires_after(std::chrono::milliseconds(vpn::kTickMs));
    tick_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (!self || ec || self->stopped_ || !self->device_) return;
      self->device_->service();
      self->device_->pump_and_wake();
      std::erase_if(self->streams_, [](const std::weak_ptr<WgStream>& w) { return w.expired(); });
      for (auto& w : self->streams_)
        if (auto s = w.lock()) s->serve();
      self->tick();
    });
  }

  asio::strand<asio::io_context::executor_type> strand_;
  WireGuardSettings settings_;
  Sinks sinks_;
  asio::ip::udp::socket socket_;  // a duplicate of the link's socket, for readiness
  asio::steady_timer tick_;
  std::unique_ptr<vpn::WgDevice> device_;
  std::vector<std::weak_ptr<WgStream>> streams_;
  bool stopped_ = false;
};

WireGuardBackend::WireGuardBackend(BackendContext context, WireGuardSettings settings)
    : DialingBackend(std::move(context),
                     FrameValues{"WireGuardBackend", 32, std::nullopt,
                                 {.stopped = "Stopped WireGuard backend", .via = "WireGuard"}}),
      settings_(std::move(settings)) {
  device_ = std::make_shared<Device>(io(), settings_, sinks());
}

WireGuardBackend::~WireGuardBackend() { device_->stop(); }

std::optional<Error> WireGuardBackend::start() {
  std::uint8_t key[32];
  if (!wg::parse_key_text(settings_.private_key.c_str(), key)) return Error{kDomain, 2, "Invalid private key"};
  std::memset(key, 0, sizeof key);
  if (!wg::parse_key_text(settings_.peer_public_key.c_str(), key)) return Error{kDomain, 3, "Invalid peer public key"};
  if (auto error = device_->start()) return error;
  return ListeningBackend::start();
}

void WireGuardBackend::stop() {
  ListeningBackend::stop();
  device_->stop();
}

void WireGuardBackend::dial_on(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port,
                          DialDone done) {
  dial_through(std::move(executor), {host, port}, host, port, std::move(done));
}

Upstream& WireGuardBackend::connector() { return *device_; }

void WireGuardBackend::log_start() {
  log_starting("WireGuard", settings_.endpoint_host, settings_.endpoint_port, "WireGuard");
}

// The flow's own destination: the tunnel carries it as TCP/IP.
Endpoint WireGuardBackend::upstream_endpoint(const ConnectionInfo& info) const { return {info.host, info.port}; }

std::unique_ptr<Session> WireGuardBackend::make_session(const std::string&, std::uint16_t) {
  return std::make_unique<Session>();
}

void WireGuardBackend::fill_record(const ConnectionInfo& info, ConnectionRecord& record) const {
  record.source_ip = info.ip;
  record.destination_ip = settings_.endpoint_host;
  record.policy = "proxy";
}

}  // namespace vc::alt
