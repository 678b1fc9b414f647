// Test rig of the backends behind the lwIP binding: a TUN device in a
// network namespace of the test's own bridged to an interface of the binding
// (lwip-binding/tests/tun_bridge.h), the stack interface over it, and sinks
// that keep log lines and records. The fake-IP sink maps 198.18.0.5 to
// 127.0.0.1, so a client in the namespace that dials 198.18.0.5:port reaches
// a peer on this host's loopback through the backend.
#pragma once

#include <unistd.h>

#include <array>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "alt_types.h"
#include "backend.h"
#include <boost/asio/strand.hpp>
#include "harness.h"
#include "lwip_stack.h"
#include "tun_bridge.h"
#include "udp_relay.h"
#include "upstream.h"

namespace vc::alt::test {

class LwipRig {
 public:
  // prefix names the namespace (with this process's id and a random part).
  explicit LwipRig(const std::string& prefix) {
    std::random_device rd;
    bridge_ = std::make_unique<lwip::testing::TunBridge>(prefix + std::to_string(getpid()) + "x" +
                                                          std::to_string(rd() % 100000));
    if (!bridge_->ok()) return;
    stack_ = std::make_unique<LwipStack>(bridge_->io(), bridge_->interface().shared_from_this());
    auto keep = [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_ += line + "\n";
    };
    sinks_.log = [keep](LogLevel, std::string_view, const std::string& line) { keep(line); };
    sinks_.file_log = [keep](std::string_view, const std::string& line) { keep(line); };
    sinks_.record = [this](const ConnectionRecord& r) {
      std::lock_guard<std::mutex> guard(lock_);
      records_.push_back(r);
    };
    sinks_.fake_domain = [](const std::string& ip) -> std::optional<std::string> {
      if (ip == "198.18.0.5") return std::string("127.0.0.1");
      return std::nullopt;
    };
    sinks_.traffic = &traffic_;
  }
  // The backend goes first (stop), then the stack, then the bridge.
  ~LwipRig() {
    stack_.reset();
    bridge_.reset();
  }

  bool ok() const { return stack_ != nullptr; }
  BackendContext context() { return BackendContext{bridge_->io(), *stack_, upstream_, sinks_}; }
  lwip::testing::TunBridge& bridge() { return *bridge_; }
  LwipStack& stack() { return *stack_; }
  TrafficMonitor& traffic() { return traffic_; }

  // Sends mib MiB of random bytes through host:port from the namespace and
  // reads the echo; "same\n" when the digests match, else how much came
  // back and how socat ended. socat's waits (for the echo after the end of
  // input, and for any traffic) bound a stalled flow: a loaded machine took
  // more than 30 s to bring the last of 10 MiB back through QUIC, and a
  // working echo ends as soon as the peer closes.
  std::string echo_mib(const std::string& host, std::uint16_t port, int mib) {
    const std::string dir = "/tmp/" + bridge_->ns() + "-data";
    auto r = bridge_->exec("set -e; mkdir -p " + dir + "; cd " + dir + "; head -c " + std::to_string(mib << 20) +
                           " /dev/urandom > in; s=0; socat -t120 -T120 - TCP:" + host + ":" + std::to_string(port) +
                           " < in > out || s=$?; a=$(sha256sum < in); b=$(sha256sum < out); if [ \"$a\" = \"$b\" ]; "
                           "then echo same; else echo \"$(wc -c < out) of $(wc -c < in) bytes came back, socat "
                           "ended with $s\"; fi");
    lwip::testing::run("rm -rf " + dir);
    return r.output;
  }

  // Dials host:port through dialer on a strand of the rig's loop, sends
  // text, half-closes and reads until the end: what came back, or the
  // dial's error text.
  std::string dial_echo(ProxyDialer& dialer, const std::string& host, std::uint16_t port, const std::string& text) {
    auto strand = boost::asio::make_strand(bridge_->io());
    std::promise<std::string> result;
    struct Exchange {
      ByteStreamPtr stream;
      std::string text;
      std::string got;
      std::array<std::uint8_t, 4096> buf{};
    };
    auto x = std::make_shared<Exchange>();
    x->text = text;
    boost::asio::post(strand, [&, x, strand] {
      dialer.dial_on(strand, host, port, [&, x](std::optional<Error> error, ByteStreamPtr stream) {
        if (error) return result.set_value("error: " + error->text);
        x->stream = std::move(stream);
        x->stream->write_all(std::span(reinterpret_cast<const std::uint8_t*>(x->text.data()), x->text.size()),
                             [&, x](std::optional<Error> werror) {
                               if (werror) return result.set_value("error: " + werror->text);
                               x->stream->shutdown_write();
                               read_all(x, result);
                             });
      });
    });
    auto f = result.get_future();
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "no answer";
    std::string out = f.get();
    boost::asio::post(strand, [x] { x->stream.reset(); });
    return out;
  }

  // The UDP relay over the rig's stack on plain kernel sockets, started;
  // nothing (with the relay's error in *why) when it would not start.
  std::shared_ptr<UdpRelay> start_udp_relay(std::string* why) {
    BackendContext c = context();
    UdpRelayOptions options;
    options.socket_factory = [](int family) { return ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); };
    auto relay = std::make_shared<UdpRelay>(c.io, c.stack, c.sinks, options);
    std::optional<Error> error;
    on_relay(*relay, [&] { error = relay->start(); });
    if (!error) return relay;
    if (why) *why = error->text;
    return nullptr;
  }
  // Runs work on the relay's executor and waits for it.
  template <typename Work>
  static void on_relay(UdpRelay& relay, Work work) {
    std::promise<void> done;
    boost::asio::post(relay.executor(), [&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }

  std::string lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  std::vector<ConnectionRecord> records() {
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
  }

 private:
  template <typename X>
  static void read_all(const std::shared_ptr<X>& x, std::promise<std::string>& result) {
    x->stream->read_some(x->buf, [x, &result](std::optional<Error> error, std::size_t n) {
      if (error || n == 0) return result.set_value(x->got);
      x->got.append(reinterpret_cast<const char*>(x->buf.data()), n);
      read_all(x, result);
    });
  }

  std::unique_ptr<lwip::testing::TunBridge> bridge_;
  std::unique_ptr<LwipStack> stack_;
  TcpUpstream upstream_;
  TrafficMonitor traffic_;
  Sinks sinks_;
  std::mutex lock_;
  std::string lines_;
  std::vector<ConnectionRecord> records_;
};

}  // namespace vc::alt::test
